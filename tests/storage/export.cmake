# Export masks and the archive export (label export; also in the sanitizer build).
mivo_test(export_test LABEL export SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/exportMask_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/exportArchive_test.cpp)

# Fuzzing of the mask reader, seeded with small masks.
mivo_fuzz_test(exportMask_fuzz SOURCE ${CMAKE_CURRENT_LIST_DIR}/exportMask_fuzz.cpp LABEL export
  SEEDS ${CMAKE_SOURCE_DIR}/tests/fixtures/mask-fuzz CORPUS mask-fuzz
  SECONDS 30 TIMEOUT 10 MAX_LEN 4096 RUNS 20000
  LIBFUZZER_SOURCES ${MIVO_RUNTIME_SOURCES} INCLUDES ${CLP_INCLUDE_DIRS}
  LINK ${CLP_LDFLAGS} -lssl -lcrypto -lsqlite3 -lpthread)
