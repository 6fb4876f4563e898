# Differential fuzzing of the compiled expression form against the text
# scan, seeded with hostile texts; texts stay short enough for the scan,
# whose cost grows with their length.
mivo_fuzz_test(evaluator_fuzz SOURCE ${CMAKE_CURRENT_LIST_DIR}/evaluator_fuzz.cpp LABEL formulas
  SEEDS ${CMAKE_SOURCE_DIR}/tests/fixtures/evaluator CORPUS evaluator-fuzz
  SECONDS 60 TIMEOUT 20 MAX_LEN 200 RUNS 2000
  LIBFUZZER_SOURCES ${CMAKE_SOURCE_DIR}/calc/uEvaluator.cpp)
