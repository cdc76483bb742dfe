# BRAXEL.EXE: the driver and the frame code of every build, over the DOS
# platform unit and a runtime of the project's own (src/platform/dos/).  Included
# from the top CMakeLists.txt when BRAXEL_DOS is on (preset dos).
enable_language(ASM)

# One round of frames and its checksum lines must fit in the 64 KiB segment
# beside the code (the slice tables, with 16-bit entries, take 8 KiB) and
# the stack.  The table kernel is the one for every 386: no processor to ask.
set(BRAXEL_DOS_ROUND_BLOCKS 32 CACHE STRING "Blocks framed per round in BRAXEL.EXE")
target_compile_definitions(braxel_frame PUBLIC BRAXEL_ROUND_BLOCKS=${BRAXEL_DOS_ROUND_BLOCKS}
                                         PRIVATE BRAXEL_CRC_KERNEL=slice BRAXEL_SLICE_ENTRY_BITS=16)
# The scanner's window of bits and its candidates held before the first good
# frame, small enough to sit beside a program in the segment.
set(BRAXEL_DOS_SCAN_WINDOW_WORDS 256 CACHE STRING "Words of bits the frame scanner holds in DOS builds")
set(BRAXEL_DOS_SCAN_PENDING 2 CACHE STRING "Bad candidates the frame scanner holds before a good frame in DOS builds")
# Built for size: the scanner's loops are not unrolled or specialised.
target_compile_definitions(braxel_frame PRIVATE BRAXEL_SCAN_WINDOW_WORDS=${BRAXEL_DOS_SCAN_WINDOW_WORDS}
                                                BRAXEL_SCAN_PENDING=${BRAXEL_DOS_SCAN_PENDING}
                                                BRAXEL_SCAN_COMPACT)
# Unused code and data are left out by the linker.
target_compile_options(braxel_frame PRIVATE -ffunction-sections -fdata-sections)

set(BRAXEL_DOS_LINKER_SCRIPT ${PROJECT_SOURCE_DIR}/src/platform/dos/braxel.ld)
# A program whose code does not leave its data room enough in the one
# segment gives the code a segment of its own (CODE_SEGMENT below).
set(BRAXEL_DOS_TWO_SEGMENTS_SCRIPT ${PROJECT_SOURCE_DIR}/src/platform/dos/two_segments.ld)

# Builds the DOS program `name` (8.3, upper case) from SOURCES, its own
# (braxel's: main.cpp and the driver), over the DOS platform unit, runtime
# and start-up that every DOS program of the project shares, linked with
# LIBRARIES (the frame library it uses), with STACK bytes of stack at the
# top of its segment (4 KiB unless given).  With CODE_SEGMENT its code has
# a segment of its own, and data, heap and stack the whole of another.
#   braxel_dos_program(target name SOURCES src... LIBRARIES lib... [STACK n] [CODE_SEGMENT])
function(braxel_dos_program target name)
  cmake_parse_arguments(PARSE_ARGV 2 arg "CODE_SEGMENT" "STACK" "SOURCES;LIBRARIES")
  if(NOT arg_STACK)
    set(arg_STACK 0x1000)
  endif()
  set(script ${BRAXEL_DOS_LINKER_SCRIPT})
  if(arg_CODE_SEGMENT)
    set(script ${BRAXEL_DOS_TWO_SEGMENTS_SCRIPT})
  endif()
  add_executable(${target}
    ${arg_SOURCES}
    src/platform/platform_dos.cpp
    src/platform/dos/runtime.cpp
    src/platform/dos/start.S)
  target_link_libraries(${target} PRIVATE ${arg_LIBRARIES} braxel_warnings)
  target_compile_definitions(${target} PRIVATE BRAXEL_VERSION="${PROJECT_VERSION}")
  target_compile_options(${target} PRIVATE -ffunction-sections -fdata-sections)
  target_link_options(${target} PRIVATE
    -Wl,--defsym=braxel_stack_size=${arg_STACK} -Wl,-T,${script} -Wl,--gc-sections -Wl,--build-id=none
    -Wl,-Map,${CMAKE_CURRENT_BINARY_DIR}/${name}.map)
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ${name} SUFFIX .EXE
    LINK_DEPENDS ${script})
endfunction()

braxel_dos_program(braxel BRAXEL SOURCES src/main.cpp src/driver.cpp LIBRARIES braxel_frame)

# BRAXCHK.EXE: braxchk's driver and checking code over its own build of the
# frame scanner and CRC code, in the same 64 KiB model as BRAXEL.EXE.  At the
# -O3 CMake adds to the release flags it would not fit (link map,
# 2026-12-23: 64.5 KiB of code and 13 KiB of read-only data); built for size
# with these flags it leaves room for its buffers and the stack.  Only its
# own objects take them: BRAXEL.EXE and its frame library stay as they are.
# Link-time optimisation alone saves 5.6 KiB; -mregparm=3 passes arguments
# in registers, which start.S sets for both conventions where it calls
# compiled code.
set(BRAXCHK_DOS_SIZE_FLAGS
    -Oz -fno-inline-small-functions -finline-limit=1 -fno-jump-tables -fomit-frame-pointer
    -mpreferred-stack-boundary=2 -mregparm=3 -fno-unroll-loops -fno-tree-vectorize
    -fno-tree-loop-distribute-patterns -flto -ffunction-sections -fdata-sections)
# Capture bytes read, and rebuilt bytes gathered, at a time: pieces of the
# heap left between the data and the stack.
set(BRAXCHK_DOS_IO_LEN 512 CACHE STRING "Bytes braxchk reads and writes at a time in BRAXCHK.EXE")

# braxchk's run keeps the report's text buffer on the stack, below the
# scanner's deepest calls: with a 4 KiB buffer 5.9 KiB deep at most under
# DOSBox (stack filled with a pattern, checks, -o and --json runs,
# 2026-12-23); BRAXCHK.EXE's is 512 bytes: 2.5 KiB deep at most (the same
# way, checks, -o, --json, --manifest, the out-of-memory path,
# 2026-12-25), so 4 KiB of stack leaves room.  Its code has a segment of
# its own (CODE_SEGMENT below): code of 47 KiB (2026-12-25) would leave the
# data 4 KiB of heap in one segment.  What is left between the data and
# the stack of the data segment is the heap (45.7 KiB); the lists that grow
# with the file or the passes (the manifest's CRCs, a merge's record of
# every frame and the copies it chooses) go to conventional memory beyond
# both segments, the record store's DOS form.
set(BRAXCHK_DOS_TEXT_BUFFER 512 CACHE STRING "Bytes of report text BRAXCHK.EXE gathers before a write")
set(BRAXCHK_DOS_STACK_SIZE 0x1000 CACHE STRING "Bytes of stack at the top of BRAXCHK.EXE's segment")

# The least window the scanner takes (the fill before a frame, a frame, a
# slip and a body beyond the last, in 64-bit words), and good frames held back while a manifest leaves
# the first one's block open: 208 x 8 bytes and 4 x 560, where the other
# builds hold 2048 words and 16 frames.
set(BRAXCHK_DOS_SCAN_WINDOW_WORDS 208 CACHE STRING "Words of bits the frame scanner holds in BRAXCHK.EXE")
set(BRAXCHK_DOS_PENDING_FRAMES 4 CACHE STRING "Good frames braxchk holds back in BRAXCHK.EXE")

add_library(braxel_frame_check STATIC
  src/frame/block_crc.cpp
  ${BRAXEL_SCANNER_SOURCES}
  src/frame/sync_search.cpp)
target_include_directories(braxel_frame_check PUBLIC src)
target_compile_definitions(braxel_frame_check
  PUBLIC BRAXEL_ROUND_BLOCKS=${BRAXEL_DOS_ROUND_BLOCKS}
  PRIVATE BRAXEL_CRC_KERNEL=slice BRAXEL_SLICE_ENTRY_BITS=16
          BRAXEL_SCAN_WINDOW_WORDS=${BRAXCHK_DOS_SCAN_WINDOW_WORDS}
          BRAXEL_SCAN_PENDING=${BRAXEL_DOS_SCAN_PENDING} BRAXEL_SCAN_COMPACT)
target_compile_options(braxel_frame_check PRIVATE ${BRAXCHK_DOS_SIZE_FLAGS})
target_link_libraries(braxel_frame_check PRIVATE braxel_warnings)

# braxchk's growing lists (the manifest's CRCs, the merge's records) go to
# DOS's conventional memory beyond the segments: the record store's DOS
# form in place of the plain one, and its lists in the store.
set(BRAXCHK_DOS_CHECK_SOURCES ${BRAXEL_CHECK_SOURCES})
list(REMOVE_ITEM BRAXCHK_DOS_CHECK_SOURCES src/check/record_store.cpp)
list(APPEND BRAXCHK_DOS_CHECK_SOURCES src/check/record_store_dos.cpp)
add_library(braxel_check STATIC ${BRAXCHK_DOS_CHECK_SOURCES})
target_compile_options(braxel_check PRIVATE ${BRAXCHK_DOS_SIZE_FLAGS})
# What BRAXCHK.EXE leaves out, each switch as src/check/build_features.h
# describes it (BRAXCHK_AUDIO stays at its 0: there is no modem here); what
# users go without is in docs/dos.md.
set(BRAXCHK_DOS_FEATURES BRAXCHK_COMBINE=0 BRAXCHK_ALIGN_PASSES=0 BRAXCHK_SOFT=0 BRAXCHK_VIEWS=0
                         BRAXCHK_STATUS_LINE=0)
target_compile_definitions(braxel_check PUBLIC ${BRAXCHK_DOS_FEATURES}
                                                BRAXCHK_PENDING_FRAMES=${BRAXCHK_DOS_PENDING_FRAMES}
                                                BRAXCHK_TEXT_BUFFER=${BRAXCHK_DOS_TEXT_BUFFER}
                                                BRAXCHK_LISTS_IN_STORE=1)
target_link_libraries(braxel_check PUBLIC braxel_frame_check PRIVATE braxel_warnings)

braxel_dos_program(braxchk BRAXCHK
  SOURCES src/braxchk_main.cpp src/braxchk_driver.cpp src/response_file.cpp src/platform/dos/braxchk_processor.cpp
  LIBRARIES braxel_check STACK ${BRAXCHK_DOS_STACK_SIZE} CODE_SEGMENT)
target_compile_options(braxchk PRIVATE ${BRAXCHK_DOS_SIZE_FLAGS})
target_link_options(braxchk PRIVATE ${BRAXCHK_DOS_SIZE_FLAGS})
target_compile_definitions(braxel_check PUBLIC BRAXCHK_READ_LEN=${BRAXCHK_DOS_IO_LEN}
                                              BRAXCHK_WRITE_LEN=${BRAXCHK_DOS_IO_LEN})

# The yardstick of bench/dos.sh, built only when asked for: the same
# program with the bitwise CRC step for every data byte (no tables) and one
# frame per round, so one 512-byte read and one 768-byte write per frame.
add_library(braxel_frame_bytewise STATIC EXCLUDE_FROM_ALL
  src/frame/block_crc.cpp
  src/frame/frame_writer.cpp)
target_include_directories(braxel_frame_bytewise PUBLIC src)
target_compile_definitions(braxel_frame_bytewise PUBLIC BRAXEL_ROUND_BLOCKS=1
                                                 PRIVATE BRAXEL_CRC_KERNEL=bitwise BRAXEL_SLICE_ENTRY_BITS=16)
target_compile_options(braxel_frame_bytewise PRIVATE -ffunction-sections -fdata-sections)
target_link_libraries(braxel_frame_bytewise PRIVATE braxel_warnings)
braxel_dos_program(braxel_bytewise BRAXBYTE SOURCES src/main.cpp src/driver.cpp
                   LIBRARIES braxel_frame_bytewise)
set_target_properties(braxel_bytewise PROPERTIES EXCLUDE_FROM_ALL ON)

# `cpack` in build-dos/: braxel-1.0-dos.zip with BRAXEL.EXE and README.TXT.
include(${PROJECT_SOURCE_DIR}/cmake/packaging.cmake)

# Everything up to the processor check runs on any processor: a disassembly
# as 8086 code shows it holds nothing later.  No DOSBox needed.
if(BUILD_TESTING)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  add_test(NAME dos_start_8086
           COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/check_8086_start.py
                   $<TARGET_FILE:braxel> ${CMAKE_CURRENT_BINARY_DIR}/BRAXEL.map ${CMAKE_OBJDUMP})
  # The sizes docs/dos.md and README.TXT give, held to the programs built.
  add_test(NAME dos_sizes_stated
           COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/check_dos_sizes.py ${PROJECT_SOURCE_DIR}
                   $<TARGET_FILE:braxel> $<TARGET_FILE:braxchk>)
  add_test(NAME dos_start_8086_braxchk
           COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/check_8086_start.py
                   $<TARGET_FILE:braxchk> ${CMAKE_CURRENT_BINARY_DIR}/BRAXCHK.map ${CMAKE_OBJDUMP})
endif()

# --- Tests under DOSBox -------------------------------------------------------
# build-dos/dos-run runs one DOS command (or a batch of them) in DOSBox with
# the working directory as C:, giving back console output and exit status.
find_program(BRAXEL_DOSBOX dosbox)
if(NOT BRAXEL_DOSBOX)
  message(WARNING "DOSBox not found (Debian package dosbox): the DOS tests cannot run here")
  return()
endif()
set(BRAXEL_DOSBOX_CONFIG ${CMAKE_BINARY_DIR}/dosbox.conf)
configure_file(${CMAKE_CURRENT_LIST_DIR}/runners/dosbox.conf ${BRAXEL_DOSBOX_CONFIG} COPYONLY)
set(BRAXEL_DOS_RUN ${CMAKE_BINARY_DIR}/dos-run)
configure_file(${CMAKE_CURRENT_LIST_DIR}/runners/dos-run.py.in ${BRAXEL_DOS_RUN}
               @ONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
               GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# The black-box tests of every build, run against BRAXEL.EXE and BRAXCHK.EXE; cases a DOS
# program cannot have skip themselves.  The GoogleTest suites cover the
# shared code in the other builds.
if(BUILD_TESTING)
  include(${PROJECT_SOURCE_DIR}/tests/cli_groups.cmake)
  braxel_add_cli_tests($<TARGET_FILE:braxel> BRAXEL_EMULATOR=${BRAXEL_DOS_RUN} BRAXEL_TARGET=dos
                       BRAXCHK=$<TARGET_FILE:braxchk>
                       BRAXEL_ROUND_BLOCKS=${BRAXEL_DOS_ROUND_BLOCKS})
endif()
