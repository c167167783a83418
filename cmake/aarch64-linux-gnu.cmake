# SPDX-License-Identifier: MIT
# Cross build for Linux on 64-bit Arm (arm64), from Debian (the packages
# g++-aarch64-linux-gnu, and qemu-user to run the result):
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
set(CMAKE_SYSTEM_PROCESSOR aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux_cross.cmake)
