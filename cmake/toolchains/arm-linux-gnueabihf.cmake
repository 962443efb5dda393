# 32-bit ARM hard-float Linux with Debian's cross compiler (g++-arm-linux-gnueabihf); tests run
# under qemu-arm. long is 32 bits here, so ECG_HEADER and WFDB_HEADER are smaller than on 64-bit.
#   cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/arm-linux-gnueabihf.cmake
set(RHEO_CROSS_TRIPLET arm-linux-gnueabihf)
set(RHEO_CROSS_PROCESSOR arm)
set(RHEO_CROSS_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/DebianCross.cmake)
