# SPDX-License-Identifier: MIT
# The fuzz targets' own checks, rerun without libFuzzer over the seeds (past
# findings among them) and the public BMP suite, so that a finding stays
# fixed in the ordinary and the sanitizer builds alike.
set(fuzz_replay_inputs ${PROJECT_SOURCE_DIR}/fuzz/seeds)
if(EXISTS ${VANTREL_CORPUS_DIR}/bmpsuite)
  list(APPEND fuzz_replay_inputs ${VANTREL_CORPUS_DIR}/bmpsuite)
endif()
foreach(target convert_fuzzer header_fuzzer)
  add_executable(${target}_replay ${PROJECT_SOURCE_DIR}/fuzz/${target}.cpp ${PROJECT_SOURCE_DIR}/fuzz/replay_main.cpp)
  target_link_libraries(${target}_replay PRIVATE app_testing)
  target_compile_options(${target}_replay PRIVATE ${WARNING_FLAGS})
  add_test(NAME FuzzReplay.${target} COMMAND ${target}_replay ${fuzz_replay_inputs})
  set_tests_properties(FuzzReplay.${target} PROPERTIES TIMEOUT 300)
endforeach()
