# Runs the ARM Linux cross-builds' programs (the tool and its tests) under
# qemu-user, so that `ctest` works as on the build machine.  The programs are
# linked as they would be on the board, against the target's shared C and
# C++ libraries; qemu finds those in the cross compiler's sysroot (-L).
# A processor model without the crypto extension, on which tests/CMakeLists.txt
# runs every unit test once more (preset armhf: cortex-a7, the Raspberry Pi 2's
# processor; qemu's default model has the extension).
set(BRAXEL_QEMU_PLAIN_CPU "" CACHE STRING "qemu -cpu model without the carry-less multiply, for a second unit-test run")
set(BRAXEL_CROSS_SYSROOT /usr/${CMAKE_LIBRARY_ARCHITECTURE})
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  set(braxel_qemu_name qemu-aarch64-static)
else()
  set(braxel_qemu_name qemu-arm-static)
endif()
find_program(BRAXEL_QEMU NAMES ${braxel_qemu_name})
if(NOT BRAXEL_QEMU)
  message(WARNING "${braxel_qemu_name} not found (Debian package qemu-user-static): "
                  "the ${CMAKE_LIBRARY_ARCHITECTURE} tests cannot run here")
  return()
endif()
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${BRAXEL_QEMU} -L ${BRAXEL_CROSS_SYSROOT})
endif()
