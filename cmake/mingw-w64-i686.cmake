# Cross-compiles for 32-bit Windows with mingw-w64. No emulator is set: the
# tests of the windows-x64 build run this executable as a WOW64 process.
set(TAMREL_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR x86)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
