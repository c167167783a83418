# SPDX-License-Identifier: MIT
# quantizer/version.h, the version macros, made from the project() line into
# the build tree, where the quantizer library's users find it as they find
# its other header; installed beside it.
set(VANTREL_GENERATED_INCLUDE_DIR ${PROJECT_BINARY_DIR}/generated)
configure_file(${CMAKE_CURRENT_LIST_DIR}/version.h.in ${VANTREL_GENERATED_INCLUDE_DIR}/quantizer/version.h @ONLY)
foreach(target IN ITEMS quantizer quantizer_testing)
  if(TARGET ${target})
    target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${VANTREL_GENERATED_INCLUDE_DIR}>)
  endif()
endforeach()
