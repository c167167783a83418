# SPDX-License-Identifier: MIT
# vantrel against the reference build (vantrel_reference, the plain per-pixel
# passes): the exactness test runs both and compares every byte. It runs once
# more for each test-only build of the program that forces one loop variant
# of the row passes and one lookup (tests/support/forced_row_path.cpp),
# named like vantrel_sse41_memo, its tests like ForcedRows.sse41.memo.Exactness.CorpusPhotos.
set(vantrel_exactness_tests exactness_test)

# Each program's start (under the emulator of a cross build) is made once.
vantrel_started_program(vantrel_reference vantrel_started_reference)
function(vantrel_exactness_against test program started)
  add_dependencies(${test} ${program} vantrel_reference)
  target_compile_definitions(${test} PRIVATE VANTREL_EXACTNESS_BINARY="${started}"
                                             VANTREL_REFERENCE_BINARY="${vantrel_started_reference}" ${ARGN})
endfunction()

vantrel_exactness_against(exactness_test vantrel ${VANTREL_STARTED_BINARY})

foreach(loops IN LISTS VANTREL_ROW_LOOPS)
  foreach(lookup IN ITEMS table memo)
    set(program vantrel_${loops}_${lookup})
    string(SUBSTRING ${lookup} 0 1 initial)
    string(SUBSTRING ${lookup} 1 -1 rest)
    string(TOUPPER ${initial} initial)
    add_executable(${program} ${PROJECT_SOURCE_DIR}/app/main.cpp ${VANTREL_ENTRY_SOURCES}
                              ${CMAKE_CURRENT_SOURCE_DIR}/support/forced_row_path.cpp)
    target_include_directories(${program} PRIVATE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${program} PRIVATE app_testing)
    target_compile_options(${program} PRIVATE ${WARNING_FLAGS})
    target_link_options(${program} PRIVATE ${VANTREL_ENTRY_LINK_OPTIONS})
    target_compile_definitions(${program} PRIVATE VANTREL_FORCED_NAME="${program}" VANTREL_FORCED_LOOPS="${loops}"
                                                  VANTREL_FORCED_LOOKUP=k${initial}${rest})

    set(test exactness_test_${loops}_${lookup})
    add_executable(${test} ${CMAKE_CURRENT_SOURCE_DIR}/e2e/exactness_test.cpp)
    target_link_libraries(${test} PRIVATE test_support GTest::gtest_main)
    target_compile_options(${test} PRIVATE ${WARNING_FLAGS})
    add_dependencies(${test} make_sample)
    vantrel_started_program(${program} started)
    vantrel_exactness_against(${test} ${program} ${started} VANTREL_FORCED_LOOPS="${loops}"
                              VANTREL_FORCED_LOOKUP_NAME="${lookup}")
    gtest_discover_tests(${test} TEST_PREFIX "ForcedRows.${loops}.${lookup}." DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)
    list(APPEND vantrel_exactness_tests ${test})
  endforeach()
endforeach()
