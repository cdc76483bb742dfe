# Shared part of the ARM Linux toolchain files: Debian's cross compilers for
# BRAXEL_CROSS_TRIPLE, the target's libraries from their sysroot, and the
# cross-built programs (the tool and its tests) run under qemu-user, so that
# `ctest` works as on the build machine.  The programs are linked as they
# would be on the board, against the target's shared C and C++ libraries;
# qemu finds those in the sysroot (-L).
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${BRAXEL_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${BRAXEL_CROSS_TRIPLE}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${BRAXEL_CROSS_TRIPLE})

set(BRAXEL_CROSS_SYSROOT /usr/${BRAXEL_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH ${BRAXEL_CROSS_SYSROOT})
# Libraries the cross compiler does not come with (Google Benchmark for the
# benchmarks), unpacked from Debian's packages for the target by
# cmake/scripts/fetch-target-debs.sh; without them the benchmarks are not built.
set(BRAXEL_TARGET_LIBS ${CMAKE_CURRENT_LIST_DIR}/../../build-target-libs/${BRAXEL_DEB_ARCH})
if(IS_DIRECTORY ${BRAXEL_TARGET_LIBS})
  list(APPEND CMAKE_FIND_ROOT_PATH ${BRAXEL_TARGET_LIBS})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(BRAXEL_QEMU NAMES ${BRAXEL_QEMU_NAME})
if(NOT BRAXEL_QEMU)
  message(WARNING "${BRAXEL_QEMU_NAME} not found (Debian package qemu-user-static): "
                  "the ${BRAXEL_CROSS_TRIPLE} tests cannot run here")
  return()
endif()
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${BRAXEL_QEMU} -L ${BRAXEL_CROSS_SYSROOT})
endif()
