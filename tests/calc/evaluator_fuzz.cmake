# Differential fuzzing of the compiled expression form against the text
# scan, seeded with hostile texts. In the sanitizer build it is a libFuzzer
# target built by clang and run for a bounded time; otherwise the
# fixed-seed mutation driver runs it.
set(MIVO_EVALUATOR_FUZZ_SEEDS ${CMAKE_SOURCE_DIR}/tests/fixtures/evaluator)
find_program(MIVO_EVALUATOR_CLANGXX NAMES clang++ clang++-14)
if(MIVO_SANITIZE AND MIVO_EVALUATOR_CLANGXX)
  set(fuzz_dir ${CMAKE_CURRENT_BINARY_DIR}/evaluator-fuzz-objects)
  set(fuzz_flags -std=c++20 -g -O1 -Wall -Wextra -fsanitize=fuzzer-no-link,address,undefined
    -fno-sanitize-recover=all -I${CMAKE_SOURCE_DIR})
  set(fuzz_objects)
  foreach(src ${CMAKE_SOURCE_DIR}/calc/uEvaluator.cpp ${CMAKE_CURRENT_LIST_DIR}/evaluator_fuzz.cpp)
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${src})
    string(REPLACE "/" "_" obj ${rel})
    set(obj ${fuzz_dir}/${obj}.o)
    add_custom_command(OUTPUT ${obj}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${fuzz_dir}
      COMMAND ${MIVO_EVALUATOR_CLANGXX} ${fuzz_flags} -MD -MF ${obj}.d -c ${src} -o ${obj}
      DEPENDS ${src}
      DEPFILE ${obj}.d
      COMMENT "Building ${rel} for the evaluator fuzz target"
      VERBATIM)
    list(APPEND fuzz_objects ${obj})
  endforeach()
  set(fuzz_bin ${CMAKE_CURRENT_BINARY_DIR}/evaluator_libfuzzer)
  add_custom_command(OUTPUT ${fuzz_bin}
    COMMAND ${MIVO_EVALUATOR_CLANGXX} -fsanitize=fuzzer,address,undefined ${fuzz_objects} -o ${fuzz_bin}
    DEPENDS ${fuzz_objects}
    COMMENT "Linking the evaluator fuzz target"
    VERBATIM)
  add_custom_target(evaluator_fuzz ALL DEPENDS ${fuzz_bin})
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
