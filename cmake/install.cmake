# SPDX-License-Identifier: MIT
# What `cmake --install` puts on a machine: the vantrel executable and its man
# page (component "program"), and the octree quantizer as a library with its
# header, a CMake package and a pkg-config file (component "development"), so
# that another project can find_package(vantrel) and link vantrel::quantizer,
# or ask pkg-config for vantrel-quantizer. The bmp and app libraries are the
# program's own, always static, and are not installed. cmake/package.cmake
# makes packages of the two components.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# An install that can be undone: a plain `cmake --install` (no component)
# also puts share/vantrel/uninstall.sh into the prefix, with the manifest it
# reads beside it. CMake's own install_manifest.txt is no use for that: it
# lies in the build folder, each install from there overwrites it, and it
# names no folder. The manifest here is the prefix's own, lists the files
# relative to the prefix and the folders that the install made, and a later
# install into the same prefix adds to it. Which folders an install makes is
# known before it writes anything by running the install once into a scratch
# folder (DESTDIR) and looking which of its folders the prefix lacks; this
# rule is the first of the install, the one that writes the script is
# deferred to the last. Not for Windows, which has no sh; the packages are
# made of named components and hold neither file.
if(NOT WIN32 AND NOT CMAKE_VERSION VERSION_LESS 3.19)
  set(VANTREL_UNINSTALL_DIR ${CMAKE_INSTALL_DATAROOTDIR}/vantrel)
  file(RELATIVE_PATH VANTREL_UNINSTALL_TO_PREFIX /${VANTREL_UNINSTALL_DIR} /)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/uninstall.sh.in ${PROJECT_BINARY_DIR}/uninstall.sh @ONLY)
  install(CODE "get_filename_component(vantrel_prefix \"\${CMAKE_INSTALL_PREFIX}\" ABSOLUTE)
    if(NOT DEFINED ENV{VANTREL_INSTALL_PROBE})
      string(RANDOM LENGTH 12 vantrel_probe)
      set(vantrel_probe \"${PROJECT_BINARY_DIR}/uninstall-probe-\${vantrel_probe}\")
      execute_process(COMMAND \"${CMAKE_COMMAND}\" -E env VANTREL_INSTALL_PROBE=1 \"DESTDIR=\${vantrel_probe}\"
        \"${CMAKE_COMMAND}\" \"-DCMAKE_INSTALL_PREFIX=\${vantrel_prefix}\"
        \"-DCMAKE_INSTALL_CONFIG_NAME=\${CMAKE_INSTALL_CONFIG_NAME}\" -P \"${PROJECT_BINARY_DIR}/cmake_install.cmake\"
        OUTPUT_QUIET RESULT_VARIABLE vantrel_probe_result)
      if(vantrel_probe_result)
        file(REMOVE_RECURSE \"\${vantrel_probe}\")
        message(FATAL_ERROR \"the trial install into \${vantrel_probe} failed: \${vantrel_probe_result}\")
      endif()
      set(vantrel_made_folders)
      if(NOT IS_DIRECTORY \"\$ENV{DESTDIR}\${vantrel_prefix}\")
        set(vantrel_made_folders ./)
      endif()
      file(GLOB_RECURSE vantrel_probed LIST_DIRECTORIES true RELATIVE \"\${vantrel_probe}\${vantrel_prefix}\"
        \"\${vantrel_probe}\${vantrel_prefix}/*\")
      foreach(vantrel_path IN LISTS vantrel_probed)
        if(IS_DIRECTORY \"\${vantrel_probe}\${vantrel_prefix}/\${vantrel_path}\"
           AND NOT IS_SYMLINK \"\${vantrel_probe}\${vantrel_prefix}/\${vantrel_path}\"
           AND NOT EXISTS \"\$ENV{DESTDIR}\${vantrel_prefix}/\${vantrel_path}\")
          list(APPEND vantrel_made_folders \"\${vantrel_path}/\")
        endif()
      endforeach()
      file(REMOVE_RECURSE \"\${vantrel_probe}\")
    endif()")
  function(vantrel_install_uninstaller)
    install(CODE "set(vantrel_share \"\$ENV{DESTDIR}\${vantrel_prefix}/${VANTREL_UNINSTALL_DIR}\")
      if(DEFINED ENV{VANTREL_INSTALL_PROBE})
        file(MAKE_DIRECTORY \"\${vantrel_share}\")  # so that the trial sees the folder
      else()
        set(vantrel_files ${VANTREL_UNINSTALL_DIR}/uninstall.sh ${VANTREL_UNINSTALL_DIR}/install-manifest.txt)
        # CMake lists its files without DESTDIR, the pkg-config files here
        # with it.
        foreach(vantrel_path IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
          if(NOT \"\$ENV{DESTDIR}\" STREQUAL \"\")
            string(FIND \"\${vantrel_path}\" \"\$ENV{DESTDIR}/\" vantrel_at)
            if(vantrel_at EQUAL 0)
              string(LENGTH \"\$ENV{DESTDIR}\" vantrel_at)
              string(SUBSTRING \"\${vantrel_path}\" \${vantrel_at} -1 vantrel_path)
            endif()
          endif()
          file(RELATIVE_PATH vantrel_path \"\${vantrel_prefix}\" \"\${vantrel_path}\")
          if(vantrel_path MATCHES \"^[.][.]/\")
            message(WARNING \"\${vantrel_path} lies outside the prefix: the uninstall leaves it\")
          else()
            list(APPEND vantrel_files \"\${vantrel_path}\")
          endif()
        endforeach()
        if(EXISTS \"\${vantrel_share}/install-manifest.txt\")  # an earlier install into this prefix
          file(STRINGS \"\${vantrel_share}/install-manifest.txt\" vantrel_earlier)
          foreach(vantrel_path IN LISTS vantrel_earlier)
            if(vantrel_path MATCHES \"/\$\")
              list(APPEND vantrel_made_folders \"\${vantrel_path}\")
            else()
              list(APPEND vantrel_files \"\${vantrel_path}\")
            endif()
          endforeach()
        endif()
        list(REMOVE_DUPLICATES vantrel_files)
        list(SORT vantrel_files)
        # Deepest first: a folder sorts before the folders inside it. The
        # prefix itself, if the install made it, goes last.
        list(REMOVE_DUPLICATES vantrel_made_folders)
        list(SORT vantrel_made_folders)
        list(REVERSE vantrel_made_folders)
        list(FIND vantrel_made_folders ./ vantrel_at)
        if(vantrel_at GREATER -1)
          list(REMOVE_ITEM vantrel_made_folders ./)
          list(APPEND vantrel_made_folders ./)
        endif()
        string(REPLACE \";\" \"\\n\" vantrel_manifest \"\${vantrel_files};\${vantrel_made_folders}\")
        file(INSTALL DESTINATION \"\${vantrel_prefix}/${VANTREL_UNINSTALL_DIR}\" TYPE PROGRAM FILES \"${PROJECT_BINARY_DIR}/uninstall.sh\")
        message(STATUS \"Installing: \${vantrel_share}/install-manifest.txt\")
        file(WRITE \"\${vantrel_share}/install-manifest.txt\" \"\${vantrel_manifest}\\n\")
        list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${vantrel_share}/install-manifest.txt\")
      endif()")
  endfunction()
  cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL vantrel_install_uninstaller)
endif()

# The release date is the one CHANGELOG.md gives this version, so that the
# version stays in the project() line alone and the date beside its history.
file(STRINGS ${PROJECT_SOURCE_DIR}/CHANGELOG.md VANTREL_RELEASE_HEADING
     REGEX "^## ${PROJECT_VERSION} - [0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]$")
if(NOT VANTREL_RELEASE_HEADING)
  message(FATAL_ERROR "CHANGELOG.md has no heading \"## ${PROJECT_VERSION} - YYYY-MM-DD\" for the project's version")
endif()
string(REGEX REPLACE "^.* - " "" VANTREL_RELEASE_DATE "${VANTREL_RELEASE_HEADING}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/CHANGELOG.md)

# A plain "libquantizer" could clash with another package's library in
# /usr/lib; the target keeps its name inside the build. Position-independent,
# so that a user may also link the static library into a shared one. A shared
# build gets the soname of the library's interface, which changes with the
# major version only.
set_target_properties(quantizer PROPERTIES
  OUTPUT_NAME vantrel-quantizer
  EXPORT_NAME quantizer
  POSITION_INDEPENDENT_CODE ON
  VERSION ${PROJECT_VERSION}
  SOVERSION ${PROJECT_VERSION_MAJOR})

# Stripping (cpack's CPACK_STRIP_FILES, or cmake --install --strip) removes
# the symbols only; the compiler's notes and a static library's debug
# sections go too, as Debian's own packaging tools do. PATH is relative to
# the prefix; the remaining arguments are strip's options.
function(vantrel_strip_when_installed path component)
  if(NOT CMAKE_STRIP OR NOT CMAKE_EXECUTABLE_FORMAT STREQUAL "ELF")
    return()
  endif()
  string(REPLACE ";" "\" \"" options "${ARGN}")
  install(CODE "if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_STRIP}\" \"${options}\" \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${path}\"
      RESULT_VARIABLE result)
    if(result)
      message(FATAL_ERROR \"strip ${path}: \${result}\")
    endif()
  endif()" COMPONENT ${component})
endfunction()

# The program and its manual, unless the library is built alone.
if(VANTREL_PROGRAM)
  install(TARGETS vantrel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT program)
  if(BUILD_SHARED_LIBS)
    # Found beside the program wherever the tree is installed.
    file(RELATIVE_PATH VANTREL_BIN_TO_LIB /${CMAKE_INSTALL_BINDIR} /${CMAKE_INSTALL_LIBDIR})
    set_target_properties(vantrel PROPERTIES INSTALL_RPATH "$ORIGIN/${VANTREL_BIN_TO_LIB}")
  endif()

  # The man page carries the version and date of this release. Debian wants man
  # pages compressed at the highest level, without a time stamp (-n) so that
  # the package is reproducible; gzip is part of every Debian system.
  configure_file(${PROJECT_SOURCE_DIR}/docs/vantrel.1.in ${PROJECT_BINARY_DIR}/vantrel.1 @ONLY)
  find_program(VANTREL_GZIP gzip)
  if(VANTREL_GZIP)
    add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/vantrel.1.gz
      COMMAND ${VANTREL_GZIP} -9nf -k ${PROJECT_BINARY_DIR}/vantrel.1
      DEPENDS ${PROJECT_BINARY_DIR}/vantrel.1
      COMMENT "Compressing the man page")
    add_custom_target(vantrel_man ALL DEPENDS ${PROJECT_BINARY_DIR}/vantrel.1.gz)
    install(FILES ${PROJECT_BINARY_DIR}/vantrel.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT program)
  else()
    install(FILES ${PROJECT_BINARY_DIR}/vantrel.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT program)
  endif()

  vantrel_strip_when_installed(${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:vantrel> program
    --remove-section=.comment --remove-section=.note)
endif()

install(TARGETS quantizer EXPORT vantrelTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT program NAMELINK_COMPONENT development
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT program)
if(NOT BUILD_SHARED_LIBS)
  vantrel_strip_when_installed(${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:quantizer> development
    --strip-debug --remove-section=.comment --remove-section=.note --enable-deterministic-archives)
endif()

# One public header with the version macros it includes. It lies in a folder of the project's
# name, which is the target's install include directory, so users write
# #include "quantizer/octree_quantizer.h" as the project itself does.
install(FILES ${PROJECT_SOURCE_DIR}/quantizer/octree_quantizer.h ${VANTREL_GENERATED_INCLUDE_DIR}/quantizer/version.h
  DESTINATION include/vantrel/quantizer COMPONENT development)

set(VANTREL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/vantrel)
install(EXPORT vantrelTargets NAMESPACE vantrel:: DESTINATION ${VANTREL_CMAKE_DIR} FILE vantrelTargets.cmake
  COMPONENT development)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/vantrelConfig.cmake.in
  ${PROJECT_BINARY_DIR}/vantrelConfig.cmake
  INSTALL_DESTINATION ${VANTREL_CMAKE_DIR})
# The library's interface is the one of the 2.x series: a new major version
# may change the hooks, the node record or the one call.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/vantrelConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/vantrelConfig.cmake ${PROJECT_BINARY_DIR}/vantrelConfigVersion.cmake
  DESTINATION ${VANTREL_CMAKE_DIR} COMPONENT development)

# A pkg-config file names the prefix that it is installed under, which
# `cmake --install --prefix` may choose after configuring, so the prefix is
# filled in at install time (cpack installs under DESTDIR with the prefix
# /usr). NAME.pc is made from cmake/NAME.pc.in.
set(VANTREL_PC_PREFIX "@prefix@")
function(vantrel_install_pkgconfig name component)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/${name}.pc.in ${PROJECT_BINARY_DIR}/${name}.pc @ONLY)
  install(CODE "get_filename_component(pc_prefix \"\${CMAKE_INSTALL_PREFIX}\" ABSOLUTE)
    set(pc_file \"\${pc_prefix}/${CMAKE_INSTALL_LIBDIR}/pkgconfig/${name}.pc\")
    message(STATUS \"Installing: \$ENV{DESTDIR}\${pc_file}\")
    file(READ \"${PROJECT_BINARY_DIR}/${name}.pc\" pc)
    string(REPLACE \"@prefix@\" \"\${pc_prefix}\" pc \"\${pc}\")
    file(WRITE \"\$ENV{DESTDIR}\${pc_file}\" \"\${pc}\")
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\$ENV{DESTDIR}\${pc_file}\")" COMPONENT ${component})
endfunction()
vantrel_install_pkgconfig(vantrel-quantizer development)

include(${CMAKE_CURRENT_LIST_DIR}/package.cmake)
