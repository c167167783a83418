# SPDX-License-Identifier: MIT
# The LD_PRELOAD library that makes a chosen allocation, write or rename fail,
# for the fault-injection test of the real binary. It is never built into the
# program. A sanitizer runtime must come first among the loaded libraries, so
# under SANITIZE it is not built and the test skips those cases.
if(NOT SANITIZE)
  add_library(vantrel_fault_preload SHARED ${CMAKE_CURRENT_SOURCE_DIR}/fault/fault_preload.cpp)
  target_compile_options(vantrel_fault_preload PRIVATE ${WARNING_FLAGS})
  target_link_libraries(vantrel_fault_preload PRIVATE ${CMAKE_DL_LIBS})
  add_dependencies(fault_injection_test vantrel_fault_preload)
  target_compile_definitions(fault_injection_test PRIVATE
    VANTREL_FAULT_PRELOAD="$<TARGET_FILE:vantrel_fault_preload>")
endif()
