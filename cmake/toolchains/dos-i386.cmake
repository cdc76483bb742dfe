# BRAXEL.EXE for MS-DOS on a 386 or later: real mode, one 64 KiB segment,
# no DOS C library.  Debian's GCC emits 16-bit-mode code with -m16; GNU ld
# and the project's linker script (src/platform/dos/braxel.ld) write the MZ file.
#   cmake -S . -B build-dos --toolchain cmake/toolchains/dos-i386.cmake -DBRAXEL_DOS=ON
#   (what the preset dos does)
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i386)

set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
# Nothing can be linked for the target until the project's own runtime is
# built, so the compiler checks stop at a library.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# 32-bit code with size prefixes, run in real mode.  No exceptions, RTTI,
# unwind tables or stack protector: none of their runtime support exists.
set(BRAXEL_DOS_FLAGS "-m16 -march=i386 -fno-pic -fno-stack-protector -fno-asynchronous-unwind-tables")
set(CMAKE_C_FLAGS_INIT "${BRAXEL_DOS_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT
    "${BRAXEL_DOS_FLAGS} -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-use-cxa-atexit")
set(CMAKE_ASM_FLAGS_INIT "-m16")
# Release optimises for size: the program must fit its segment.
set(CMAKE_C_FLAGS_RELEASE_INIT "-Os")
set(CMAKE_CXX_FLAGS_RELEASE_INIT "-Os")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m16 -nostdlib -nostartfiles -static -no-pie")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
