# Cross-compiles for 32-bit Windows with mingw-w64. These machines cannot run
# 32-bit programs, so no emulator is set: this build is compiled and linked only.
set(TAMREL_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR x86)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
