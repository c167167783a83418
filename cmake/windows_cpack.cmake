# SPDX-License-Identifier: MIT
# cpack reads this for every generator it runs; the Windows ZIP is the
# windows_zip component alone, in one folder vantrel-<version>-win64.
if(CPACK_GENERATOR STREQUAL "ZIP")
  set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL windows_zip)
  set(CPACK_ARCHIVE_WINDOWS_ZIP_FILE_NAME "vantrel-${CPACK_PACKAGE_VERSION}-win64")
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
  set(CPACK_STRIP_FILES ON)
  set(CPACK_PACKAGING_INSTALL_PREFIX "")  # the Debian package's /usr means nothing here
endif()
