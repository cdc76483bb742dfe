# Lints the manual page with one linter: -DLINTER=mandoc|groff -DPAGE=file.
# Any diagnostic at all is a failure; a missing linter skips the test and,
# with -DSKIP_LOG=dir, says why in a file there that CTest prints after its
# summary (-DPRINT_SKIPS=dir prints them: tests/cli_groups.cmake).
if(DEFINED PRINT_SKIPS)
  file(GLOB logs ${PRINT_SKIPS}/*.txt)
  if(logs)
    list(SORT logs)
    message("Manual pages not linted, and why:")
    foreach(log IN LISTS logs)
      file(READ ${log} line)
      string(STRIP "${line}" line)
      message("  ${line}")
    endforeach()
  endif()
  return()
endif()

if(LINTER STREQUAL "mandoc")
  find_program(tool mandoc)
  set(args -T lint -W warning)
  set(package mandoc)
elseif(LINTER STREQUAL "groff")
  find_program(tool groff)
  # -t: the page has a table; -z: diagnostics only, no output.
  set(args -ww -t -man -z)
  set(package groff-base)
else()
  message(FATAL_ERROR "unknown linter '${LINTER}'")
endif()
if(NOT tool)
  message("${LINTER} is not installed: manual page not linted")
  if(DEFINED SKIP_LOG AND DEFINED TEST_NAME)
    get_filename_component(page_name ${PAGE} NAME)
    file(WRITE ${SKIP_LOG}/${TEST_NAME}.txt
         "${TEST_NAME}: ${LINTER} is not installed (Debian package ${package}): ${page_name} not linted\n")
  endif()
  return()
endif()
execute_process(COMMAND ${tool} ${args} ${PAGE}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0 OR NOT out STREQUAL "")
  message(FATAL_ERROR "${LINTER} on ${PAGE} (status ${rc}):\n${out}")
endif()
