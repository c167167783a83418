# SPDX-License-Identifier: MIT
# The converter with the plain per-pixel passes, built from the same sources:
# the exactness test runs it beside vantrel and compares every byte.
add_executable(vantrel_reference ${PROJECT_SOURCE_DIR}/app/main.cpp ${VANTREL_ENTRY_SOURCES})
target_link_libraries(vantrel_reference PRIVATE app)
target_compile_options(vantrel_reference PRIVATE ${WARNING_FLAGS})
target_link_options(vantrel_reference PRIVATE ${VANTREL_ENTRY_LINK_OPTIONS})
target_compile_definitions(vantrel_reference PRIVATE VANTREL_REFERENCE_PATHS=1)

add_dependencies(exactness_test vantrel_reference)
vantrel_started_program(vantrel_reference started_reference)
target_compile_definitions(exactness_test PRIVATE VANTREL_REFERENCE_BINARY="${started_reference}")
