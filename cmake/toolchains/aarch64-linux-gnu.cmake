# 64-bit ARM Linux with Debian's cross compiler (g++-aarch64-linux-gnu); tests run under
# qemu-aarch64.
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64-linux-gnu.cmake
set(RHEO_CROSS_TRIPLET aarch64-linux-gnu)
set(RHEO_CROSS_PROCESSOR aarch64)
set(RHEO_CROSS_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/DebianCross.cmake)
