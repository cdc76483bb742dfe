# Lints the manual page with one linter: -DLINTER=mandoc|groff -DPAGE=file.
# Any diagnostic at all is a failure; a missing linter skips the test.
if(LINTER STREQUAL "mandoc")
  find_program(tool mandoc)
  set(args -T lint -W warning)
elseif(LINTER STREQUAL "groff")
  find_program(tool groff)
  # -t: the page has a table; -z: diagnostics only, no output.
  set(args -ww -t -man -z)
else()
  message(FATAL_ERROR "unknown linter '${LINTER}'")
endif()
if(NOT tool)
  message("${LINTER} is not installed: manual page not linted")
  return()
endif()
execute_process(COMMAND ${tool} ${args} ${PAGE}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0 OR NOT out STREQUAL "")
  message(FATAL_ERROR "${LINTER} on ${PAGE} (status ${rc}):\n${out}")
endif()
