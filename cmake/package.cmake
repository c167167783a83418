# SPDX-License-Identifier: MIT
# Packages of the install components, made by `cpack` in the build
# directory. On Debian: `vantrel` (the program and its man page),
# `libvantrel1` (the C interface's shared library) and `libvantrel-dev`
# (the C++ library, both headers, the C library's link, the CMake package
# and the pkg-config files), each with its copyright file and changelog. A generator
# for another system adds its settings here, or in a CPACK_PROJECT_CONFIG_FILE
# of its own named before this file is read, and checks at packing time to
# cmake/package_checks.cmake.in.

# Both made at configure time from the files that hold them once: the DEP-5
# copyright file from LICENSE, the Debian changelog (a native package's) from
# CHANGELOG.md, line for line.
set(VANTREL_MAINTAINER "The vantrel authors <vantrel-dev@example.org>")
set(VANTREL_PACKAGE_DOC_DIR ${PROJECT_BINARY_DIR}/package-doc)

file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE license_lines)
list(FILTER license_lines EXCLUDE REGEX "^(MIT License|Copyright .*)$")
set(copyright "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: vantrel
Upstream-Contact: ${VANTREL_MAINTAINER}

Files: *
Copyright: 2026 the vantrel authors
License: Expat
")
set(leading_blank TRUE)
foreach(line IN LISTS license_lines)
  if(line STREQUAL "")
    if(NOT leading_blank)
      string(APPEND copyright " .\n")
    endif()
  else()
    set(leading_blank FALSE)
    string(APPEND copyright " ${line}\n")
  endif()
endforeach()
file(WRITE ${VANTREL_PACKAGE_DOC_DIR}/copyright "${copyright}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)

# "## 1.1.0 - 2026-12-22" opens a release, "- " an item, "  " continues it.
# Debian wants each entry later than the one below it, to the second, so
# releases of one day are a minute apart from midnight on, the newest last.
# Gives the entry's date as Debian writes it, and as seconds since 1970.
function(vantrel_debian_date iso minute out_date out_epoch)
  string(REGEX MATCH "^([0-9]+)-([0-9]+)-([0-9]+)$" _ "${iso}")
  math(EXPR year "${CMAKE_MATCH_1}")
  math(EXPR month "${CMAKE_MATCH_2}")
  math(EXPR day "${CMAKE_MATCH_3}")
  # Days since 1970-01-01 in the proleptic Gregorian calendar, counting
  # years from March so that a leap day ends its year.
  set(y ${year})
  if(month LESS 3)
    math(EXPR y "${y} - 1")
    math(EXPR day_of_year "(153 * (${month} + 9) + 2) / 5 + ${day} - 1")
  else()
    math(EXPR day_of_year "(153 * (${month} - 3) + 2) / 5 + ${day} - 1")
  endif()
  math(EXPR days "${y} * 365 + ${y} / 4 - ${y} / 100 + ${y} / 400 + ${day_of_year} - 719468")
  math(EXPR epoch "${days} * 86400 + ${minute} * 60")
  math(EXPR weekday "(${days} + 4) % 7")  # 1970-01-01 was a Thursday; 0 is Sunday
  set(weekdays Sun Mon Tue Wed Thu Fri Sat)
  set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  list(GET weekdays ${weekday} weekday_name)
  math(EXPR index "${month} - 1")
  list(GET months ${index} month_name)
  if(day LESS 10)
    set(day "0${day}")
  endif()
  if(minute LESS 10)
    set(minute "0${minute}")
  endif()
  set(${out_date} "${weekday_name}, ${day} ${month_name} ${year} 00:${minute}:00 +0000" PARENT_SCOPE)
  set(${out_epoch} ${epoch} PARENT_SCOPE)
endfunction()

file(STRINGS ${PROJECT_SOURCE_DIR}/CHANGELOG.md changelog_lines)
set(release_pattern "^## ([0-9]+\\.[0-9]+\\.[0-9]+) - ([0-9]+-[0-9]+-[0-9]+)$")
set(release_days "")
foreach(line IN LISTS changelog_lines)
  if(line MATCHES "${release_pattern}")
    list(APPEND release_days ${CMAKE_MATCH_2})
  endif()
endforeach()
set(changelog "")
set(release_date "")
foreach(line IN LISTS changelog_lines)
  if(line MATCHES "${release_pattern}")
    if(release_date)
      string(APPEND changelog "\n -- ${VANTREL_MAINTAINER}  ${release_date}\n\n")
    endif()
    set(version ${CMAKE_MATCH_1})
    set(day ${CMAKE_MATCH_2})
    list(REMOVE_AT release_days 0)
    set(older_same_day ${release_days})
    list(FILTER older_same_day INCLUDE REGEX "^${day}$")
    list(LENGTH older_same_day minute)
    vantrel_debian_date(${day} ${minute} release_date release_epoch)
    if(version STREQUAL PROJECT_VERSION)
      set(VANTREL_SOURCE_DATE_EPOCH ${release_epoch})
    endif()
    string(APPEND changelog "vantrel (${version}) unstable; urgency=medium\n\n")
  elseif(release_date AND line MATCHES "^- (.*)$")
    string(APPEND changelog "  * ${CMAKE_MATCH_1}\n")
  elseif(release_date AND line MATCHES "^  (.*)$")
    string(APPEND changelog "    ${CMAKE_MATCH_1}\n")
  endif()
endforeach()
string(APPEND changelog "\n -- ${VANTREL_MAINTAINER}  ${release_date}\n")
file(WRITE ${VANTREL_PACKAGE_DOC_DIR}/changelog "${changelog}")

if(VANTREL_GZIP)
  add_custom_command(OUTPUT ${VANTREL_PACKAGE_DOC_DIR}/changelog.gz
    COMMAND ${VANTREL_GZIP} -9nf -k ${VANTREL_PACKAGE_DOC_DIR}/changelog
    DEPENDS ${VANTREL_PACKAGE_DOC_DIR}/changelog
    COMMENT "Compressing the Debian changelog")
  add_custom_target(vantrel_changelog ALL DEPENDS ${VANTREL_PACKAGE_DOC_DIR}/changelog.gz)
  # In the packages only: a plain install has LICENSE and CHANGELOG.md beside
  # its source.
  install(FILES ${VANTREL_PACKAGE_DOC_DIR}/copyright ${VANTREL_PACKAGE_DOC_DIR}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/vantrel COMPONENT program EXCLUDE_FROM_ALL)
  install(FILES ${VANTREL_PACKAGE_DOC_DIR}/copyright ${VANTREL_PACKAGE_DOC_DIR}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/libvantrel-dev COMPONENT development EXCLUDE_FROM_ALL)
  install(FILES ${VANTREL_PACKAGE_DOC_DIR}/copyright ${VANTREL_PACKAGE_DOC_DIR}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/libvantrel1 COMPONENT c_library EXCLUDE_FROM_ALL)
endif()

set(CPACK_PACKAGE_NAME vantrel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The vantrel authors")
set(CPACK_PACKAGE_CONTACT "${VANTREL_MAINTAINER}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL program c_library development)
set(CPACK_COMPONENT_PROGRAM_DISPLAY_NAME "vantrel")
set(CPACK_COMPONENT_C_LIBRARY_DISPLAY_NAME "octree quantizer C library")
set(CPACK_COMPONENT_DEVELOPMENT_DISPLAY_NAME "octree quantizer library")
if(NOT CPACK_GENERATOR AND CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(CPACK_GENERATOR DEB)
endif()
# Checks made when cpack runs, for the generator it runs; a file that another
# part of the build named for that before is read from this one.
set(VANTREL_OTHER_CPACK_CONFIG_FILE "${CPACK_PROJECT_CONFIG_FILE}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/package_checks.cmake.in ${PROJECT_BINARY_DIR}/package_checks.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/package_checks.cmake)

# Debian: one package a component, named and sectioned as Debian splits
# tools and libraries.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VANTREL_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps (from dpkg-dev) reads the libraries the executable links:
# libc6 alone, with the version this build needs, when the program carries
# the C++ runtime (cmake/build_flags.cmake), as it does by default; with
# libstdc++6 and libgcc-s1 when it does not.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PROGRAM_PACKAGE_NAME vantrel)
set(CPACK_DEBIAN_PROGRAM_PACKAGE_SECTION graphics)
# The first line is the summary (so CPACK_PACKAGE_DESCRIPTION_SUMMARY stays
# unset: cpack would put it before each of them); "." alone is an empty line.
set(CPACK_DEBIAN_PROGRAM_DESCRIPTION "convert 24-bit BMP images into 8-bit palettized BMP images
vantrel reads an uncompressed 24-bit BMP image and writes an 8-bit BMP image
of the same size whose palette holds at most 236 colors, chosen by octree
color quantization, leaving room for the 20 colors that a system palette
reserves, and reports the number of colors and the quantization error.
.
It takes the input and output names as arguments (vantrel IN.bmp
OUT.bmp), or asks for them on standard input when given none, and
converts many files in one run in its batch form (an output folder, a
suffix or a list of names), with one result line a file. The output
replaces its file only once it is complete.
.
The quantizer is also a library: libvantrel-dev for C++ and C, libvantrel1
(the C interface) and python3-vantrel (the Python module).")
include(${CMAKE_CURRENT_LIST_DIR}/capi_version.cmake)
# The C library's runtime package, named by its soname as Debian names
# shared libraries, with the shlibs file and the ldconfig trigger that such
# a package needs.
set(CPACK_DEBIAN_C_LIBRARY_PACKAGE_NAME libvantrel${VANTREL_C_SOVERSION})
set(CPACK_DEBIAN_C_LIBRARY_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_C_LIBRARY_DESCRIPTION "octree color quantizer library of vantrel (C interface)
The octree color quantizer of vantrel as a shared C library: one call
quantizes an image in memory (three- or four-byte pixels, rows top-down or
bottom-up) into a palette of at most 256 colors, with every pixel's index
and the quantization error. It is safe from any thread, and callable from
any language that calls C.")
configure_file(${CMAKE_CURRENT_LIST_DIR}/deb_ldconfig_trigger.cmake.in ${PROJECT_BINARY_DIR}/deb_ldconfig_trigger.cmake
               @ONLY)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_BINARY_DIR}/deb_ldconfig_trigger.cmake)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libvantrel-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "libvantrel${VANTREL_C_SOVERSION} (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "octree color quantizer library of vantrel (development files)
The octree color quantizer of vantrel as a static C++17 library: one call,
QuantizeImage, quantizes an image in memory (three- or four-byte pixels,
rows top-down or bottom-up) into a palette of at most 256 colors, with every
pixel's index and the quantization error, and is safe from any thread. The
class beneath it remains for pixels from sources of one's own: a subclass
supplies the hooks that read and write pixels, and the library builds the
bounded color octree, chooses the palette and maps each color to its index.
The same call is offered to C by libvantrel1 and to Python by
python3-vantrel.
.
This package holds the static library and its headers, the C interface's
header and link, a CMake package configuration (find_package(vantrel),
targets vantrel::quantizer and vantrel::vantrel) and pkg-config files
(vantrel-quantizer, vantrel).")
include(CPack)
