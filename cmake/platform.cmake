# SPDX-License-Identifier: MIT
# What differs between the platforms lies in source files of its own, one per
# platform: the files library's file access and output file, the app library's
# process set-up, and the program's entry point (on Windows wmain, which
# takes the arguments in UTF-16 and which -municode makes the runtime call).
if(WIN32)
  set(VANTREL_FILES_PLATFORM_SOURCES files/file_access_windows.cpp files/output_file_windows.cpp files/windows_names.cpp)
  set(VANTREL_APP_PLATFORM_SOURCES app/process_windows.cpp)
  set(VANTREL_ENTRY_SOURCES ${PROJECT_SOURCE_DIR}/app/entry_windows.cpp)
  set(VANTREL_ENTRY_LINK_OPTIONS -municode)
else()
  set(VANTREL_FILES_PLATFORM_SOURCES files/file_access_posix.cpp files/output_file.cpp)
  set(VANTREL_APP_PLATFORM_SOURCES app/process_posix.cpp)
  set(VANTREL_ENTRY_SOURCES ${PROJECT_SOURCE_DIR}/app/entry_posix.cpp)
  set(VANTREL_ENTRY_LINK_OPTIONS)
endif()
