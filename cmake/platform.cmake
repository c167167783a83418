# SPDX-License-Identifier: MIT
# What differs between the platforms lies in source files of its own, one per
# platform: the bmp library's file access and output file, the app library's
# process set-up.
if(WIN32)
  set(VANTREL_BMP_PLATFORM_SOURCES bmp/file_access_windows.cpp bmp/output_file_windows.cpp bmp/windows_names.cpp)
  set(VANTREL_APP_PLATFORM_SOURCES app/process_windows.cpp)
else()
  set(VANTREL_BMP_PLATFORM_SOURCES bmp/file_access_posix.cpp bmp/output_file.cpp)
  set(VANTREL_APP_PLATFORM_SOURCES app/process_posix.cpp)
endif()
