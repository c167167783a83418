# SPDX-License-Identifier: MIT
# The LD_PRELOAD library that makes a chosen allocation, read, write, close
# or rename fail, or raises a signal, for the tests of the real binary that
# need it. It is never built into the program. A sanitizer runtime must come
# first among the loaded libraries, so under VANTREL_SANITIZE it is not built and the
# tests skip those cases.
if(NOT VANTREL_SANITIZE)
  add_library(vantrel_fault_preload SHARED ${CMAKE_CURRENT_SOURCE_DIR}/fault/fault_preload.cpp)
  target_compile_features(vantrel_fault_preload PRIVATE cxx_std_17)
  target_compile_options(vantrel_fault_preload PRIVATE ${WARNING_FLAGS})
  target_link_libraries(vantrel_fault_preload PRIVATE ${CMAKE_DL_LIBS})
  foreach(test IN ITEMS fault_injection_test output_safety_test output_placement_test convert_failures_test
                       ${vantrel_exactness_tests})
    add_dependencies(${test} vantrel_fault_preload)
    target_compile_definitions(${test} PRIVATE VANTREL_FAULT_PRELOAD="$<TARGET_FILE:vantrel_fault_preload>")
  endforeach()
endif()
