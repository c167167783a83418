# SPDX-License-Identifier: MIT
# The download for Linux users of any distribution: with
# -DVANTREL_STATIC_PIE=ON the program is linked fully statically and
# position-independent (-static-pie), so that it needs no library of the
# machine it runs on, keeps the address randomisation of a PIE, and starts
# faster (no loader, no relocation of shared libraries). `cpack -G TGZ` then
# makes vantrel-VERSION-linux-ARCH.tar.gz: one folder with vantrel, its
# manual page vantrel.1 (`man ./vantrel.1`), README.md and LICENSE. The
# processor dispatch is the dynamic build's: __builtin_cpu_supports reads
# libgcc's processor model, which a static program initialises as well. A
# Debian package cannot hold such a program (lintian refuses static
# executables), so the .debs come from the ordinary build.
option(VANTREL_STATIC_PIE "Link the program fully statically as a position-independent executable (the Linux download)"
       OFF)
if(NOT VANTREL_STATIC_PIE)
  return()
endif()
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux" OR BUILD_SHARED_LIBS OR VANTREL_SANITIZE OR NOT VANTREL_PROGRAM)
  message(FATAL_ERROR "-DVANTREL_STATIC_PIE=ON is for the program on Linux, without BUILD_SHARED_LIBS or the sanitizers")
endif()
if(CMAKE_VERSION VERSION_LESS 3.19)
  message(FATAL_ERROR "-DVANTREL_STATIC_PIE=ON needs CMake 3.19 or later")
endif()

# Every object in the program must be position-independent, the program's
# own static layers included.
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
include(CheckCXXSourceCompiles)
set(CMAKE_REQUIRED_FLAGS -fPIE)
set(CMAKE_REQUIRED_LINK_OPTIONS -static-pie)
check_cxx_source_compiles("#include <string>
int main(int argc, char**) { return static_cast<int>(std::string(static_cast<std::size_t>(argc), 'x').size()); }"
  VANTREL_HAVE_STATIC_PIE)
unset(CMAKE_REQUIRED_FLAGS)
unset(CMAKE_REQUIRED_LINK_OPTIONS)
if(NOT VANTREL_HAVE_STATIC_PIE)
  message(FATAL_ERROR "the compiler cannot link with -static-pie here (Debian: the static C library is in libc6-dev)")
endif()
# Only the C++ runtime's options are kept from the dynamic build's: the
# export of a symbol for valgrind means nothing without a dynamic table.
set(VANTREL_PROGRAM_LINK_OPTIONS -static-pie)

string(TOLOWER "${CMAKE_SYSTEM_PROCESSOR}" VANTREL_DOWNLOAD_ARCH)
set(VANTREL_DOWNLOAD_NAME "vantrel-${PROJECT_VERSION}-linux-${VANTREL_DOWNLOAD_ARCH}")

# The files, in a component of their own outside a plain `cmake --install`.
# The manual page is the one cmake/install.cmake fills in, uncompressed so
# that `man ./vantrel.1` and any pager read it.
function(vantrel_install_linux_download)
  install(TARGETS vantrel RUNTIME DESTINATION . COMPONENT linux_download EXCLUDE_FROM_ALL)
  install(FILES ${PROJECT_BINARY_DIR}/vantrel.1 ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
    DESTINATION . COMPONENT linux_download EXCLUDE_FROM_ALL)
  vantrel_strip_when_installed(vantrel linux_download --remove-section=.comment --remove-section=.note)
endfunction()
cmake_language(DEFER CALL vantrel_install_linux_download)

# Read by cpack for each generator (cmake/package.cmake chains it after its
# own checks, with SOURCE_DATE_EPOCH set from the changelog).
configure_file(${CMAKE_CURRENT_LIST_DIR}/linux_download_cpack.cmake.in ${PROJECT_BINARY_DIR}/linux_download_cpack.cmake
               @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/linux_download_cpack.cmake)
