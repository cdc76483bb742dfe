# Cross-building braxel for 64-bit ARM Linux (Debian arm64) with Debian's
# g++-aarch64-linux-gnu; tests run under qemu-aarch64-static.
#   cmake -S . -B build-arm64 --toolchain cmake/toolchains/aarch64-linux-gnu.cmake
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(BRAXEL_DEB_ARCH arm64)
set(BRAXEL_CROSS_TRIPLE aarch64-linux-gnu)
set(BRAXEL_QEMU_NAME qemu-aarch64-static)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
