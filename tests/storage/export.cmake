# Export masks and the archive export (label export; also in the sanitizer build).
mivo_test(export_test LABEL export SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/exportMask_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/exportArchive_test.cpp)

# Fuzzing of the mask reader, seeded with small masks. In the sanitizer build
# it is a libFuzzer target run for a bounded time; otherwise the fixed-seed
# mutation driver runs it.
set(MIVO_MASK_FUZZ_SEEDS ${CMAKE_SOURCE_DIR}/tests/fixtures/mask-fuzz)
if(MIVO_SANITIZE AND MIVO_FUZZ_CLANGXX)
  mivo_libfuzzer(exportMask_fuzz
    SOURCES ${MIVO_RUNTIME_SOURCES} ${CMAKE_CURRENT_LIST_DIR}/exportMask_fuzz.cpp
    INCLUDES ${CLP_INCLUDE_DIRS}
    LINK ${CLP_LDFLAGS} -lssl -lcrypto -lsqlite3 -lpthread)
  set(fuzz_bin ${MIVO_LIBFUZZER_BIN})
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/mask-fuzz-corpus)
  add_test(NAME exportMask_fuzz
    COMMAND ${fuzz_bin} -max_total_time=30 -seed=1 -timeout=10 -rss_limit_mb=2048 -max_len=4096
      -artifact_prefix=${CMAKE_BINARY_DIR}/mask-fuzz- ${CMAKE_BINARY_DIR}/mask-fuzz-corpus ${MIVO_MASK_FUZZ_SEEDS}
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
else()
  add_executable(exportMask_fuzz ${CMAKE_CURRENT_LIST_DIR}/exportMask_fuzz.cpp
    ${CMAKE_SOURCE_DIR}/tests/plant/uaFuzzDriver.cpp)
  target_link_libraries(exportMask_fuzz PRIVATE mivo_runtime)
  add_test(NAME exportMask_fuzz COMMAND exportMask_fuzz ${MIVO_MASK_FUZZ_SEEDS} 20000
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
endif()
set_tests_properties(exportMask_fuzz PROPERTIES LABELS export)
