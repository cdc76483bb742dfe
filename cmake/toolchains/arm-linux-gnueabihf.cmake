# Cross-building braxel for 32-bit ARM Linux (Debian armhf: ARMv7, hard
# float) with Debian's g++-arm-linux-gnueabihf; tests run under
# qemu-arm-static.
#   cmake -S . -B build-armhf --toolchain cmake/toolchains/arm-linux-gnueabihf.cmake
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(BRAXEL_DEB_ARCH armhf)
set(BRAXEL_CROSS_TRIPLE arm-linux-gnueabihf)
set(BRAXEL_QEMU_NAME qemu-arm-static)
# The Raspberry Pi 2's processor: ARMv7 without the crypto extension, so the
# program must run there on the tables alone (qemu's default model has it).
set(BRAXEL_QEMU_PLAIN_CPU cortex-a7)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
