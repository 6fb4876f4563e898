# Application files: the JSON document, the file sections, the trend pages
# model, and the fuzzing of the loader.
mivo_test(appfile_json_test LABEL appfile SOURCES ${CMAKE_CURRENT_LIST_DIR}/appfile_json_test.cpp)
mivo_test(appfile_trends_test LABEL appfile SOURCES ${CMAKE_CURRENT_LIST_DIR}/appfile_trends_test.cpp)
mivo_test(appfile_test LABEL appfile SOURCES ${CMAKE_CURRENT_LIST_DIR}/appfile_test.cpp)
mivo_test(appfile_roundtrip_test LABEL appfile SOURCES ${CMAKE_CURRENT_LIST_DIR}/appfile_roundtrip_test.cpp)

# Fuzzing of the loader, seeded with the test files. In the sanitizer build
# it is a libFuzzer target built by clang, the runtime included, run for a
# bounded time; otherwise the fixed-seed mutation driver runs it.
set(MIVO_APPFILE_FUZZ_SEEDS ${CMAKE_SOURCE_DIR}/tests/fixtures/appfile)
if(MIVO_SANITIZE AND MIVO_FUZZ_CLANGXX)
  mivo_libfuzzer(appfile_load_fuzz
    SOURCES ${MIVO_RUNTIME_SOURCES} ${CMAKE_CURRENT_LIST_DIR}/appfile_load_fuzz.cpp
    INCLUDES ${CLP_INCLUDE_DIRS} ${CMAKE_CURRENT_LIST_DIR}
    LINK ${CLP_LDFLAGS} -lssl -lcrypto -lsqlite3 -lpthread)
  set(fuzz_bin ${MIVO_LIBFUZZER_BIN})
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/appfile-fuzz-corpus)
  add_test(NAME appfile_load_fuzz
    COMMAND ${fuzz_bin} -max_total_time=30 -seed=1 -timeout=20 -rss_limit_mb=2048 -max_len=32768
      -artifact_prefix=${CMAKE_BINARY_DIR}/appfile-fuzz- ${CMAKE_BINARY_DIR}/appfile-fuzz-corpus ${MIVO_APPFILE_FUZZ_SEEDS}
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
else()
  add_executable(appfile_load_fuzz ${CMAKE_CURRENT_LIST_DIR}/appfile_load_fuzz.cpp
    ${CMAKE_SOURCE_DIR}/tests/plant/uaFuzzDriver.cpp)
  target_link_libraries(appfile_load_fuzz PRIVATE mivo_runtime)
  target_include_directories(appfile_load_fuzz PRIVATE ${CMAKE_CURRENT_LIST_DIR})
  add_test(NAME appfile_load_fuzz COMMAND appfile_load_fuzz ${MIVO_APPFILE_FUZZ_SEEDS} 20000
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
endif()
set_tests_properties(appfile_load_fuzz PROPERTIES LABELS appfile)
