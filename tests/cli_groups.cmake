# One CTest entry per class of cases in tests/cli_test.py, asked of the
# script here (and again whenever it changes), so that none can be left
# out.  A group that does not apply to a build skips itself with its reason.
#   braxel_add_cli_tests(PROGRAM ENV...) sets BRAXEL_CLI_GROUPS.
function(braxel_add_cli_tests program)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  set(script ${PROJECT_SOURCE_DIR}/tests/cli_test.py)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${script})
  execute_process(COMMAND ${Python3_EXECUTABLE} ${script} --list-groups
                  OUTPUT_VARIABLE groups OUTPUT_STRIP_TRAILING_WHITESPACE
                  COMMAND_ERROR_IS_FATAL ANY)
  if(NOT groups)
    message(FATAL_ERROR "tests/cli_test.py --list-groups named no group")
  endif()
  foreach(group IN LISTS groups)
    add_test(NAME cli.${group} COMMAND ${Python3_EXECUTABLE} ${script} ${group})
    set_tests_properties(cli.${group} PROPERTIES
      ENVIRONMENT "BRAXEL=${program};${ARGN}"
      SKIP_RETURN_CODE 77
      TIMEOUT 1500)
  endforeach()
  set_tests_properties(cli.Large PROPERTIES LABELS large RUN_SERIAL TRUE)
  set(BRAXEL_CLI_GROUPS ${groups} PARENT_SCOPE)
endfunction()
