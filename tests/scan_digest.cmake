# Holds what the scanner reports to what was recorded: runs scan_digest over
# the captures of tests/data and the scanner's fuzz corpus (each file as a
# capture) and over its simulated lines, and the scanner's fuzz replay over
# that corpus (each input as the fuzz target reads it), and compares every
# line with tests/data/scan_digests.txt.  With -DRECORD=ON it writes that
# file instead: for a change that is meant to change what is found, or a
# corpus that has grown.
#
#   cmake -DDIGEST=... -DREPLAY=... -DSOURCE_DIR=... -DOUT=... [-DEMULATOR="CMD ARG..."] [-DRECORD=ON] -P scan_digest.cmake
foreach(var DIGEST REPLAY SOURCE_DIR OUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "scan_digest.cmake needs -D${var}=")
  endif()
endforeach()
set(expected_file ${SOURCE_DIR}/tests/data/scan_digests.txt)
# The emulator comes as one command line (qemu-user with its options, Wine).
separate_arguments(EMULATOR UNIX_COMMAND "${EMULATOR}")

file(GLOB captures ${SOURCE_DIR}/tests/data/captures/*.bit ${SOURCE_DIR}/tests/data/captures/sent.bin)
file(GLOB corpus ${SOURCE_DIR}/fuzz/scanner-corpus/*)
list(SORT captures)
list(SORT corpus)

execute_process(COMMAND ${EMULATOR} ${DIGEST} ${captures} ${corpus} RESULT_VARIABLE rc OUTPUT_VARIABLE files_out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "scan_digest over the files failed: ${rc}")
endif()
execute_process(COMMAND ${EMULATOR} ${DIGEST} --simulated RESULT_VARIABLE rc OUTPUT_VARIABLE sim_out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "scan_digest --simulated failed: ${rc}")
endif()
set(fuzz_out "")
foreach(input ${corpus})
  set(line_file ${OUT}.line)
  file(REMOVE ${line_file})
  execute_process(COMMAND ${CMAKE_COMMAND} -E env BRAXEL_SCAN_DIGEST=${line_file} ${EMULATOR} ${REPLAY} ${input}
                  RESULT_VARIABLE rc OUTPUT_QUIET)
  if(NOT rc EQUAL 0 OR NOT EXISTS ${line_file})
    message(FATAL_ERROR "the fuzz replay failed on ${input}: ${rc}")
  endif()
  file(READ ${line_file} line)
  get_filename_component(name ${input} NAME)
  string(APPEND fuzz_out "fuzz input ${name}: ${line}")
endforeach()
file(REMOVE ${OUT}.line)

set(actual "${files_out}${sim_out}${fuzz_out}")
string(REPLACE "\r" "" actual "${actual}")  # lines written in text mode on Windows
file(WRITE ${OUT} "${actual}")
if(RECORD)
  file(WRITE ${expected_file} "${actual}")
  message(STATUS "recorded ${expected_file}")
  return()
endif()
file(READ ${expected_file} expected)
if(NOT actual STREQUAL expected)
  execute_process(COMMAND diff ${expected_file} ${OUT} OUTPUT_VARIABLE diff_out)
  message(FATAL_ERROR "the scanner's reports differ from tests/data/scan_digests.txt (expected <, now >):\n${diff_out}")
endif()
message(STATUS "every report as recorded")
