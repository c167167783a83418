# SPDX-License-Identifier: MIT
# Cross build for Linux on 64-bit IBM Z, a big-endian processor, from Debian
# (the packages g++-s390x-linux-gnu, and qemu-user to run the result):
#   cmake -S . -B build-s390x -DCMAKE_TOOLCHAIN_FILE=cmake/s390x-linux-gnu.cmake
set(CMAKE_SYSTEM_PROCESSOR s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux_cross.cmake)
