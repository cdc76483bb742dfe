# BRAXEL.EXE: the driver and the frame code of every build, over the DOS
# platform unit and a runtime of the project's own (src/dos/).  Included
# from the top CMakeLists.txt when the DOS toolchain file sets BRAXEL_DOS.
enable_language(ASM)

# One round of frames and its checksum lines must fit in the 64 KiB segment
# beside the code (the slice tables alone are 16 KiB) and the stack.
set(BRAXEL_DOS_ROUND_BLOCKS 32 CACHE STRING "Blocks framed per round in BRAXEL.EXE")
target_compile_definitions(braxel_frame PUBLIC BRAXEL_ROUND_BLOCKS=${BRAXEL_DOS_ROUND_BLOCKS})
# Unused code and data are left out by the linker.
target_compile_options(braxel_frame PRIVATE -ffunction-sections -fdata-sections)

set(BRAXEL_DOS_LINKER_SCRIPT ${PROJECT_SOURCE_DIR}/src/dos/braxel.ld)

# Builds the DOS program `name` (8.3, upper case) from the shared driver;
# `frame` is the frame library it links.
function(braxel_dos_program target name frame)
  add_executable(${target}
    src/main.cpp
    src/driver.cpp
    src/platform_dos.cpp
    src/dos/runtime.cpp
    src/dos/start.S)
  target_link_libraries(${target} PRIVATE ${frame} braxel_warnings)
  target_compile_definitions(${target} PRIVATE BRAXEL_VERSION="${PROJECT_VERSION}")
  target_compile_options(${target} PRIVATE -ffunction-sections -fdata-sections)
  target_link_options(${target} PRIVATE
    -Wl,-T,${BRAXEL_DOS_LINKER_SCRIPT} -Wl,--gc-sections -Wl,--build-id=none
    -Wl,-Map,${CMAKE_CURRENT_BINARY_DIR}/${name}.map)
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ${name} SUFFIX .EXE
    LINK_DEPENDS ${BRAXEL_DOS_LINKER_SCRIPT})
endfunction()

braxel_dos_program(braxel BRAXEL braxel_frame)
