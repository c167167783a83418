# SPDX-License-Identifier: MIT
# What `cmake --install` puts on a machine and how `cpack -G DEB` packs it:
# the vantrel executable and its man page, and the octree quantizer as a
# static library with its header and a CMake package, so that another project
# can find_package(vantrel) and link vantrel::quantizer. The bmp and app
# libraries are the program's own and are not installed.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# A plain "libquantizer.a" could clash with another package's library in
# /usr/lib; the target keeps its name inside the build. Position-independent,
# so that a user may also link it into a shared library of their own.
set_target_properties(quantizer PROPERTIES
  OUTPUT_NAME vantrel-quantizer
  EXPORT_NAME quantizer
  POSITION_INDEPENDENT_CODE ON)

install(TARGETS vantrel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/docs/vantrel.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

install(TARGETS quantizer EXPORT vantrelTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The target's install interface names <prefix>/include, and users write
# #include "quantizer/octree_quantizer.h" as the project itself does; every
# header of the folder goes, in case the public one comes to include another.
file(GLOB VANTREL_QUANTIZER_HEADERS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/quantizer/*.h)
install(FILES ${VANTREL_QUANTIZER_HEADERS} DESTINATION include/quantizer)

set(VANTREL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/vantrel)
install(EXPORT vantrelTargets NAMESPACE vantrel:: DESTINATION ${VANTREL_CMAKE_DIR} FILE vantrelTargets.cmake)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/vantrelConfig.cmake.in
  ${PROJECT_BINARY_DIR}/vantrelConfig.cmake
  INSTALL_DESTINATION ${VANTREL_CMAKE_DIR})
# The library's interface is the one of the 1.x series: a new major version
# may change the hooks or the node record.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/vantrelConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/vantrelConfig.cmake ${PROJECT_BINARY_DIR}/vantrelConfigVersion.cmake
  DESTINATION ${VANTREL_CMAKE_DIR})

# Debian package: `cpack -G DEB` in the build directory.
set(CPACK_PACKAGE_NAME vantrel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The vantrel developers")
set(CPACK_PACKAGE_CONTACT "The vantrel developers <vantrel-dev@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "convert 24-bit BMP images into 8-bit palettized BMP images")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_NAME vantrel)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps (from dpkg-dev) reads the libraries the executable links:
# libc6, libstdc++6 and libgcc-s1, with the versions this build needs.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The long description below the summary line; "." alone is an empty line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "vantrel reads an uncompressed 24-bit BMP image and writes an 8-bit BMP image
of the same size whose palette holds at most 236 colors, chosen by octree
color quantization, leaving room for the 20 colors that a system palette
reserves. It asks for the two file names on standard input, so it is used
interactively or from a script, and reports the number of colors and the
quantization error.
.
The package also holds the octree quantizer as a static C++ library with its
header and a CMake package configuration (find_package(vantrel), target
vantrel::quantizer), for programs that quantize pixels from other sources.")
include(CPack)
