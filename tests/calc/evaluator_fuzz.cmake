# Differential fuzzing of the compiled expression form against the text
# scan, seeded with hostile texts. In the sanitizer build it is a libFuzzer
# target built by clang and run for a bounded time; otherwise the
# fixed-seed mutation driver runs it.
set(MIVO_EVALUATOR_FUZZ_SEEDS ${CMAKE_SOURCE_DIR}/tests/fixtures/evaluator)
if(MIVO_SANITIZE AND MIVO_FUZZ_CLANGXX)
  mivo_libfuzzer(evaluator_fuzz
    SOURCES ${CMAKE_SOURCE_DIR}/calc/uEvaluator.cpp ${CMAKE_CURRENT_LIST_DIR}/evaluator_fuzz.cpp)
  set(fuzz_bin ${MIVO_LIBFUZZER_BIN})
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/evaluator-fuzz-corpus)
  # Texts stay short enough for the scan, whose cost grows with their length.
  add_test(NAME evaluator_fuzz
    COMMAND ${fuzz_bin} -max_total_time=60 -seed=1 -timeout=20 -rss_limit_mb=2048 -max_len=200
      -artifact_prefix=${CMAKE_BINARY_DIR}/evaluator-fuzz- ${CMAKE_BINARY_DIR}/evaluator-fuzz-corpus
      ${MIVO_EVALUATOR_FUZZ_SEEDS}
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
else()
  add_executable(evaluator_fuzz ${CMAKE_CURRENT_LIST_DIR}/evaluator_fuzz.cpp
    ${CMAKE_SOURCE_DIR}/tests/plant/uaFuzzDriver.cpp)
  target_link_libraries(evaluator_fuzz PRIVATE mivo_runtime)
  add_test(NAME evaluator_fuzz COMMAND evaluator_fuzz ${MIVO_EVALUATOR_FUZZ_SEEDS} 2000
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
endif()
set_tests_properties(evaluator_fuzz PROPERTIES LABELS formulas)
