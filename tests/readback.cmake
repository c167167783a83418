# SPDX-License-Identifier: MIT
# Every corpus photo converted and read back by Pillow, an independent decoder.
# The script exits 77 when the corpus or Pillow is missing: a skip, unless
# every test is required.
if(VANTREL_PYTHON)
  add_test(NAME readback_photos
           COMMAND ${VANTREL_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/readback.py ${VANTREL_STARTED_BINARY}
                   ${VANTREL_CORPUS_DIR})
  set_tests_properties(readback_photos PROPERTIES TIMEOUT 300)
  if(NOT VANTREL_REQUIRE_ALL_TESTS)
    set_tests_properties(readback_photos PROPERTIES SKIP_RETURN_CODE 77)
  endif()
endif()
