# SPDX-License-Identifier: MIT
# The part that the toolchain files of Linux targets share; each sets
# CMAKE_SYSTEM_PROCESSOR first, which names Debian's cross compilers
# (g++-PROCESSOR-linux-gnu), the target's root (/usr/PROCESSOR-linux-gnu)
# and the qemu-user emulator that runs its programs here (qemu-PROCESSOR).
set(CMAKE_SYSTEM_NAME Linux)
set(VANTREL_CROSS_TRIPLET ${CMAKE_SYSTEM_PROCESSOR}-linux-gnu)
set(CMAKE_C_COMPILER ${VANTREL_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${VANTREL_CROSS_TRIPLET}-g++)

# Headers and libraries from the target's root only, programs (python3,
# gzip) from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${VANTREL_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# CMake and CTest run the target's programs (the tests, GoogleTest's listing
# of them) under qemu-user, which finds the target's C and C++ libraries in
# its root, where Debian's cross packages put them.
find_program(VANTREL_QEMU qemu-${CMAKE_SYSTEM_PROCESSOR})
if(VANTREL_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VANTREL_QEMU} -L /usr/${VANTREL_CROSS_TRIPLET})
endif()
