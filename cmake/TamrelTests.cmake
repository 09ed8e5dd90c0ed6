# How the tests are added: every GoogleTest program by one function, its tests
# by another, and every check by a third, which labels it by what it runs.

# Every test that runs a Windows program takes one scratch prefix of those
# scripts/test makes, with its own wine server: CTest runs one test in each at
# once, and scripts/test-prefix names a test's own to it.
set(TAMREL_IN_PREFIX ${PROJECT_SOURCE_DIR}/scripts/test-prefix)

# tamrel_add_test_program(<target> SOURCES <file>... [LIBRARIES <library>...])
#
# A Windows program of GoogleTest tests. It is built to be built quickly, not
# to run quickly: it waits on the programs it starts. So it is not optimised
# and its heaviest headers are compiled once; the tool's own code in it comes
# from its libraries, optimised as the executables are.
function(tamrel_add_test_program target)
  cmake_parse_arguments(PARSE_ARGV 1 PROGRAM "" "" "SOURCES;LIBRARIES")
  add_executable(${target} ${PROGRAM_SOURCES})
  target_link_libraries(${target} PRIVATE ${PROGRAM_LIBRARIES} GTest::gtest)
  if(MINGW)
    target_compile_options(${target} PRIVATE -O0)
  endif()
  target_precompile_headers(${target} PRIVATE <windows.h> <gtest/gtest.h> <functional> <string>
                            <vector>)
endfunction()

# tamrel_add_program_tests(<target> FILTER <GoogleTest filter> [TIMEOUT <seconds>]
#                          [WOW64] [PROPERTIES <property> <value>...])
#
# The program's tests that the filter takes, each a CTest test of its own
# name (no parameter dumps that change from build to build), in a scratch
# prefix of its own. WOW64: they start the 32-bit executable, so they need
# Wine's 32-bit loader, and are reported as not run when it cannot start.
function(tamrel_add_program_tests target)
  cmake_parse_arguments(PARSE_ARGV 1 GROUP "WOW64" "FILTER;TIMEOUT" "PROPERTIES")
  if(NOT GROUP_TIMEOUT)
    set(GROUP_TIMEOUT 120)
  endif()
  set(properties TIMEOUT ${GROUP_TIMEOUT} RESOURCE_GROUPS wine_prefix:1 ${GROUP_PROPERTIES})
  if(GROUP_WOW64)
    list(APPEND properties FIXTURES_REQUIRED wow64)
  endif()
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST NO_PRETTY_VALUES
                       TEST_FILTER "${GROUP_FILTER}" PROPERTIES ${properties})
endfunction()

# tamrel_add_check(NAME <name> COMMAND <command>... [IN_PREFIX | RUNS_WINE]
#                  [PROPERTIES <property> <value>...])
#
# A check: a script that CTest runs. IN_PREFIX: it runs Windows programs, in a
# scratch prefix of its own. RUNS_WINE: it starts Wine without one. Any other
# check never runs Wine and is labelled no-wine, which scripts/soak leaves out.
function(tamrel_add_check)
  cmake_parse_arguments(PARSE_ARGV 0 CHECK "IN_PREFIX;RUNS_WINE" "NAME" "COMMAND;PROPERTIES")
  if(CHECK_IN_PREFIX)
    add_test(NAME ${CHECK_NAME} COMMAND ${TAMREL_IN_PREFIX} ${CHECK_COMMAND})
    set_property(TEST ${CHECK_NAME} PROPERTY RESOURCE_GROUPS wine_prefix:1)
  else()
    add_test(NAME ${CHECK_NAME} COMMAND ${CHECK_COMMAND})
  endif()
  if(CHECK_PROPERTIES)
    set_tests_properties(${CHECK_NAME} PROPERTIES ${CHECK_PROPERTIES})
  endif()
  if(NOT CHECK_IN_PREFIX AND NOT CHECK_RUNS_WINE)
    set_property(TEST ${CHECK_NAME} APPEND PROPERTY LABELS no-wine)
  endif()
endfunction()
