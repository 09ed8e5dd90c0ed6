# Shared by the mingw-w64 toolchain files, which set TAMREL_MINGW_TRIPLE and
# CMAKE_SYSTEM_PROCESSOR first. The "posix" threads variant is used because
# the "win32" one lacks std::mutex, which GoogleTest needs.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${TAMREL_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TAMREL_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TAMREL_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TAMREL_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
