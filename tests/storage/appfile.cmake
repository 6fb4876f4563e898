# Application files: the JSON document, the file sections, the trend pages
# model, and the fuzzing of the loader.
mivo_test(appfile_json_test LABEL appfile SOURCES ${CMAKE_CURRENT_LIST_DIR}/appfile_json_test.cpp)
mivo_test(appfile_trends_test LABEL appfile SOURCES ${CMAKE_CURRENT_LIST_DIR}/appfile_trends_test.cpp)
mivo_test(appfile_test LABEL appfile SOURCES ${CMAKE_CURRENT_LIST_DIR}/appfile_test.cpp)
mivo_test(appfile_roundtrip_test LABEL appfile SOURCES ${CMAKE_CURRENT_LIST_DIR}/appfile_roundtrip_test.cpp)
# What a save costs against what its file holds; its own program, as it counts the allocations
# and the blocks the file's code runs (its own copy of that code, built to count them).
mivo_test(appfile_save_test LABEL appfile SOURCES ${CMAKE_CURRENT_LIST_DIR}/appfile_save_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mcFile_counted.cpp)
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/mcFile_counted.cpp PROPERTIES
  COMPILE_OPTIONS -fsanitize-coverage=trace-pc)

# Differential fuzzing of the loader (load, save, load, save), seeded with the test files.
mivo_fuzz_test(appfile_load_fuzz SOURCE ${CMAKE_CURRENT_LIST_DIR}/appfile_load_fuzz.cpp LABEL appfile
  SEEDS ${CMAKE_SOURCE_DIR}/tests/fixtures/appfile CORPUS appfile-fuzz
  SECONDS 30 TIMEOUT 20 MAX_LEN 32768 RUNS 20000
  LIBFUZZER_SOURCES ${MIVO_RUNTIME_SOURCES} INCLUDES ${CLP_INCLUDE_DIRS} ${CMAKE_CURRENT_LIST_DIR}
  LINK ${CLP_LDFLAGS} -lssl -lcrypto -lsqlite3 -lpthread)
# A save after a closed-loop run whose gains, limits and readings went without a number loads back.
mivo_test(appfile_closedloop_test LABEL appfile SOURCES ${CMAKE_CURRENT_LIST_DIR}/appfile_closedloop_test.cpp)
