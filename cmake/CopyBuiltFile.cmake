# cmake -DSOURCE=... -DDESTINATION=... -P CopyBuiltFile.cmake
# Copies a file that another build makes, and says which build when it is missing.
if(NOT EXISTS "${SOURCE}")
  message(FATAL_ERROR "${SOURCE} does not exist: build the windows-x86 preset first "
                      "(scripts/test does), or point TAMREL_X86_TOOL at a 32-bit build.")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different "${SOURCE}" "${DESTINATION}"
                RESULT_VARIABLE copied)
if(NOT copied EQUAL 0)
  message(FATAL_ERROR "cannot copy ${SOURCE} to ${DESTINATION}")
endif()
