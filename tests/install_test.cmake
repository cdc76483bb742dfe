# Installs the build into an empty prefix and checks that exactly the
# expected files land there (no test programs, nothing missing) and that the
# installed program and manual page carry the project's version.
#   -DBUILD_DIR -DCONFIG -DPREFIX -DEXPECTED=<files> -DPROGRAM=<file>
#   -DVERSION [-DMAN_PAGE=<file>] [-DEMULATOR=<command>] [-DCHECKER=<file>]
file(REMOVE_RECURSE ${PREFIX})
execute_process(
  COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --config ${CONFIG} --prefix ${PREFIX}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${rc}):\n${out}")
endif()

file(GLOB_RECURSE installed LIST_DIRECTORIES false RELATIVE ${PREFIX} ${PREFIX}/*)
list(SORT installed)
list(SORT EXPECTED)
if(NOT installed STREQUAL EXPECTED)
  message(FATAL_ERROR "installed files:\n  ${installed}\nexpected:\n  ${EXPECTED}")
endif()

if(DEFINED MAN_PAGE)
  file(STRINGS ${PREFIX}/${MAN_PAGE} th REGEX "^\\.TH ")
  string(FIND "${th}" "\"braxel ${VERSION}\"" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "manual page's title line lacks version ${VERSION}: ${th}")
  endif()
endif()

# Without an argument the program prints its banner and the usage message
# and touches no file, so it can run anywhere.
set(scratch ${PREFIX}-run)
file(REMOVE_RECURSE ${scratch})
file(MAKE_DIRECTORY ${scratch})
execute_process(COMMAND ${EMULATOR} ${PREFIX}/${PROGRAM}
                WORKING_DIRECTORY ${scratch}
                RESULT_VARIABLE rc OUTPUT_VARIABLE banner ERROR_VARIABLE err)
file(REMOVE_RECURSE ${scratch})
string(FIND "${banner}" "********** BRAXEL V${VERSION} " at)
if(NOT rc EQUAL 35 OR at EQUAL -1)
  message(FATAL_ERROR "installed ${PROGRAM} gave status ${rc}, output:\n${banner}${err}")
endif()

# braxchk answers --version with its name and the project's version.
if(DEFINED CHECKER)
  execute_process(COMMAND ${EMULATOR} ${PREFIX}/${CHECKER} --version
                  RESULT_VARIABLE rc OUTPUT_VARIABLE version_line ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT version_line MATCHES "^braxchk ${VERSION}\r?\n$")
    message(FATAL_ERROR "installed ${CHECKER} --version gave status ${rc}, output:\n${version_line}${err}")
  endif()
endif()
