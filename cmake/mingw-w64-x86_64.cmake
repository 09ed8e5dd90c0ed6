# Cross-compiles for 64-bit Windows with mingw-w64.
set(TAMREL_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)

# CTest runs every Windows test program through Wine, in the prefix CTest gave
# the test (scripts/test-prefix), or else the one WINEPREFIX names.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/test-prefix
                                  ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run)
