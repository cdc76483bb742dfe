# One CTest entry per group (class of cases) of the black-box tests in
# tests/cli/, asked of the runner here (and again whenever a module there
# changes or is added), so that none can be left out.  A group that does not
# apply to a build skips itself with its reason.
#   braxel_add_cli_tests(PROGRAM ENV...) sets BRAXEL_CLI_GROUPS; ENV are the
#   VAR=VALUE settings every group runs with (tests/cli/harness.py names them).
function(braxel_add_cli_tests program)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  set(runner ${PROJECT_SOURCE_DIR}/tests/cli/run.py)
  file(GLOB modules CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/cli/*.py)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${modules})
  execute_process(COMMAND ${Python3_EXECUTABLE} ${runner} --list-groups
                  OUTPUT_VARIABLE groups OUTPUT_STRIP_TRAILING_WHITESPACE
                  COMMAND_ERROR_IS_FATAL ANY)
  if(NOT groups)
    message(FATAL_ERROR "tests/cli/run.py --list-groups named no group")
  endif()
  # What a group skipped, a table's rows included, is printed after the
  # last test, where a user looks: CTest shows a passing test's output nowhere.
  # The manual-page lints' skips (tests/lint_man.cmake) are printed there too.
  set(skips ${CMAKE_BINARY_DIR}/Testing/cli-skipped)
  set(lint_skips ${CMAKE_BINARY_DIR}/Testing/lint-skipped)
  set(BRAXEL_LINT_SKIP_LOG ${lint_skips} PARENT_SCOPE)
  file(WRITE ${CMAKE_BINARY_DIR}/CTestCustom.cmake
       "# Made by tests/cli_groups.cmake.\n"
       "set(CTEST_CUSTOM_PRE_TEST [[\"${CMAKE_COMMAND}\" -E rm -rf \"${skips}\" \"${lint_skips}\"]])\n"
       "set(CTEST_CUSTOM_POST_TEST [[\"${Python3_EXECUTABLE}\" \"${runner}\" --skipped \"${skips}\"]]\n"
       "                           [[\"${CMAKE_COMMAND}\" -DPRINT_SKIPS=\"${lint_skips}\" -P \"${PROJECT_SOURCE_DIR}/tests/lint_man.cmake\"]])\n")
  foreach(group IN LISTS groups)
    add_test(NAME cli.${group} COMMAND ${Python3_EXECUTABLE} ${runner} ${group})
    set_tests_properties(cli.${group} PROPERTIES
      ENVIRONMENT "BRAXEL=${program};BRAXEL_SKIP_LOG=${skips};${ARGN}"
      SKIP_RETURN_CODE 77
      TIMEOUT 1500)
  endforeach()
  set_tests_properties(cli.Large PROPERTIES LABELS large RUN_SERIAL TRUE)
  set(BRAXEL_CLI_GROUPS ${groups} PARENT_SCOPE)
endfunction()

# One more CTest entry cli.GROUP.NAME for each of GROUPS, run with the
# settings ENV besides those every group has: the same groups again under
# another condition (the kernels a processor feature would not pick).  Their
# skips are those of the group's first run and are not logged again.
#   braxel_add_cli_pass(NAME PROGRAM GROUPS group... ENV VAR=VALUE...)
function(braxel_add_cli_pass name program)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "GROUPS;ENV")
  set(runner ${PROJECT_SOURCE_DIR}/tests/cli/run.py)
  foreach(group IN LISTS arg_GROUPS)
    add_test(NAME cli.${group}.${name} COMMAND ${Python3_EXECUTABLE} ${runner} ${group})
    set_tests_properties(cli.${group}.${name} PROPERTIES
      ENVIRONMENT "BRAXEL=${program};${arg_ENV}"
      SKIP_RETURN_CODE 77
      TIMEOUT 1500)
  endforeach()
endfunction()
