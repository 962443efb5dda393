# Common part of the Debian cross toolchain files: the caller sets RHEO_CROSS_TRIPLET (the
# Debian triplet of the cross compiler), RHEO_CROSS_PROCESSOR and RHEO_CROSS_QEMU (the qemu-user
# program for that processor). Libraries and headers come from the cross sysroot
# /usr/<triplet> only; programs (the build-time tools) from the build machine.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${RHEO_CROSS_PROCESSOR})

set(CMAKE_C_COMPILER ${RHEO_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${RHEO_CROSS_TRIPLET}-g++)

# Appended, so that a consumer can add the root of an installation (-DCMAKE_FIND_ROOT_PATH=...).
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${RHEO_CROSS_TRIPLET})
list(REMOVE_DUPLICATES CMAKE_FIND_ROOT_PATH)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# ctest and test discovery run the test programs under qemu-user, which loads the target's
# dynamic loader and libraries from the cross sysroot.
set(CMAKE_CROSSCOMPILING_EMULATOR ${RHEO_CROSS_QEMU} -L /usr/${RHEO_CROSS_TRIPLET})
