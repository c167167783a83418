# SPDX-License-Identifier: MIT
# The download for Windows users, `cpack -G ZIP` in a cross build: one folder
# holding vantrel.exe, README.txt (docs/README-windows.txt), LICENSE.txt and
# the manual page (the one that cmake/install.cmake fills in, with its
# WINDOWS section) as vantrel.txt, all text with Windows line ends. These
# files belong to a component of their own, outside a plain `cmake
# --install`, which puts the program, the quantizer library and its CMake
# package into a prefix as on any platform.
find_program(VANTREL_GROFF groff)

set(VANTREL_ZIP_TEXT_DIR ${PROJECT_BINARY_DIR}/windows-text)
file(MAKE_DIRECTORY ${VANTREL_ZIP_TEXT_DIR})
set(VANTREL_ZIP_TEXTS ${VANTREL_ZIP_TEXT_DIR}/README.txt)
set(VANTREL_CRLF ${CMAKE_COMMAND} -P ${CMAKE_CURRENT_LIST_DIR}/crlf.cmake)
# README.txt is written for Windows users, in plain text: the README.md of
# the source speaks of building on Debian, in Markdown and with pictures.
configure_file(${PROJECT_SOURCE_DIR}/docs/README-windows.txt ${VANTREL_ZIP_TEXT_DIR}/README.lf.txt @ONLY)
add_custom_command(OUTPUT ${VANTREL_ZIP_TEXT_DIR}/README.txt
  COMMAND ${VANTREL_CRLF} ${VANTREL_ZIP_TEXT_DIR}/README.lf.txt ${VANTREL_ZIP_TEXT_DIR}/README.txt
  DEPENDS ${VANTREL_ZIP_TEXT_DIR}/README.lf.txt ${CMAKE_CURRENT_LIST_DIR}/crlf.cmake)
if(EXISTS ${PROJECT_SOURCE_DIR}/LICENSE)
  list(APPEND VANTREL_ZIP_TEXTS ${VANTREL_ZIP_TEXT_DIR}/LICENSE.txt)
  add_custom_command(OUTPUT ${VANTREL_ZIP_TEXT_DIR}/LICENSE.txt
    COMMAND ${VANTREL_CRLF} ${PROJECT_SOURCE_DIR}/LICENSE ${VANTREL_ZIP_TEXT_DIR}/LICENSE.txt
    DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE ${CMAKE_CURRENT_LIST_DIR}/crlf.cmake)
endif()
if(VANTREL_GROFF)
  # Plain text, without the overstriking that a terminal shows as bold, and
  # as the page renders for Windows (-rwindows=1): with its section on what
  # differs there, cmd and PowerShell examples in place of the Unix shell's,
  # and no hyphenation, so that every command can be copied from it.
  list(APPEND VANTREL_ZIP_TEXTS ${VANTREL_ZIP_TEXT_DIR}/vantrel.txt)
  add_custom_command(OUTPUT ${VANTREL_ZIP_TEXT_DIR}/vantrel.txt
    COMMAND ${VANTREL_GROFF} -man -Tascii -P-cbou -rwindows=1 ${PROJECT_BINARY_DIR}/vantrel.1 > vantrel.lf.txt
    COMMAND ${VANTREL_CRLF} vantrel.lf.txt vantrel.txt
    WORKING_DIRECTORY ${VANTREL_ZIP_TEXT_DIR}
    DEPENDS ${PROJECT_BINARY_DIR}/vantrel.1 ${CMAKE_CURRENT_LIST_DIR}/crlf.cmake)
else()
  message(WARNING "groff not found: the ZIP for Windows will lack the manual page (apt-get install groff-base)")
endif()
add_custom_target(windows_texts ALL DEPENDS ${VANTREL_ZIP_TEXTS})

install(TARGETS vantrel RUNTIME DESTINATION . COMPONENT windows_zip EXCLUDE_FROM_ALL)
install(FILES ${VANTREL_ZIP_TEXTS} DESTINATION . COMPONENT windows_zip EXCLUDE_FROM_ALL)

# Read by cpack for each generator: the ZIP holds that component alone.
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/windows_cpack.cmake)
