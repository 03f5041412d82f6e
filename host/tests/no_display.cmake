# Starts the production binary with no display at all: building the application must fail
# with status 101 and the shell's report.
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY --unset=WEBKIT_INSPECTOR_SERVER ${BIN}
  RESULT_VARIABLE rc ERROR_VARIABLE err OUTPUT_VARIABLE out TIMEOUT 30)
if(NOT rc EQUAL 101)
  message(FATAL_ERROR "expected exit status 101, got ${rc}; stderr: ${err}")
endif()
if(NOT err MATCHES "error while running Corvand: ")
  message(FATAL_ERROR "missing report on stderr: ${err}")
endif()
