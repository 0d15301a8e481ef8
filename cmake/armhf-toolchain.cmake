# Cross-compiling for 32-bit ARM Linux with hard-float (Debian's armhf) with Debian's cross
# compiler g++-arm-linux-gnueabihf, against an armhf root filesystem used as the sysroot:
#
#   cmake -S . -B build/armhf -DCMAKE_TOOLCHAIN_FILE=cmake/armhf-toolchain.cmake \
#     -DQUILLMATCH_ARMHF_SYSROOT=/path/to/armhf-rootfs -DPython_EXECUTABLE=/path/to/armhf-rootfs/usr/bin/python3.14
#
# The sysroot supplies what belongs to the target: CPython's headers (with the 32-bit pyconfig.h
# that Debian's pyconfig.h picks by the compiler's own macros), GoogleTest's static libraries and
# the C library the programs link against. The C++ standard library is the cross compiler's own.
#
# FindPython learns the extension suffix and the include folder from the target's interpreter,
# which must therefore run here: qemu-user registered through binfmt_misc runs it, with
# QEMU_LD_PREFIX set to the sysroot in the environment so that it finds its own libraries. So the
# "emulator" CMake asks for is plain env: the kernel does the emulating. The tests run later
# inside the armhf root filesystem itself, where env is just as harmless.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(QUILLMATCH_ARMHF_SYSROOT "" CACHE PATH "armhf root filesystem to build against")
if(NOT QUILLMATCH_ARMHF_SYSROOT)
  message(FATAL_ERROR "set QUILLMATCH_ARMHF_SYSROOT to an armhf root filesystem that has libpython3.14-dev and libgtest-dev")
endif()
# The toolchain file is read again for every try_compile project; they need the sysroot too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QUILLMATCH_ARMHF_SYSROOT)

set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_SYSROOT "${QUILLMATCH_ARMHF_SYSROOT}")
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)
# Paths of the sysroot's headers that land in the programs (GoogleTest's __FILE__) read as they
# do on the target, so that the programs are the very ones a native build makes.
set(CMAKE_CXX_FLAGS_INIT "-ffile-prefix-map=${QUILLMATCH_ARMHF_SYSROOT}/=/")

# Headers, libraries and package files only from the sysroot; programs (the tools that build)
# only from the host.
set(CMAKE_FIND_ROOT_PATH "${QUILLMATCH_ARMHF_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# With this (and policy CMP0190, set where the module finds Python) FindPython takes every
# artifact from the target's interpreter, run through the emulator, rather than mix in the host's.
set(CMAKE_CROSSCOMPILING_EMULATOR env)
