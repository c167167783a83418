# SPDX-License-Identifier: MIT
# Every corpus photo converted and read back by Pillow, an independent decoder.
# Debian's interpreter, where python3-pil installs Pillow (a python3 earlier on
# PATH may lack it).
find_program(VANTREL_SYSTEM_PYTHON NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT VANTREL_SYSTEM_PYTHON)
  find_program(VANTREL_SYSTEM_PYTHON NAMES python3)
endif()
if(VANTREL_SYSTEM_PYTHON)
  add_test(NAME readback_photos
           COMMAND ${VANTREL_SYSTEM_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/readback.py $<TARGET_FILE:vantrel>
                   ${VANTREL_SHARED_DIR})
  set_tests_properties(readback_photos PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
else()
  message(WARNING "python3 not found: the photo read-back test is not registered")
endif()
