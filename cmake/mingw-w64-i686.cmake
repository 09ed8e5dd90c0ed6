# Cross-compiles for 32-bit Windows. These machines cannot run 32-bit programs,
# so no emulator is set: this build is compiled and linked only.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(TAMREL_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_C_COMPILER ${TAMREL_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TAMREL_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TAMREL_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TAMREL_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
