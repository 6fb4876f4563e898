# Application files: the JSON document, the file sections, the trend pages
# model, and the fuzzing of the loader.
mivo_test(appfile_json_test LABEL appfile SOURCES ${CMAKE_CURRENT_LIST_DIR}/appfile_json_test.cpp)
mivo_test(appfile_trends_test LABEL appfile SOURCES ${CMAKE_CURRENT_LIST_DIR}/appfile_trends_test.cpp)
mivo_test(appfile_test LABEL appfile SOURCES ${CMAKE_CURRENT_LIST_DIR}/appfile_test.cpp)

# Fuzzing of the loader, seeded with the test files. In the sanitizer build
# it is a libFuzzer target built by clang, the runtime included, run for a
# bounded time; otherwise the fixed-seed mutation driver runs it.
set(MIVO_APPFILE_FUZZ_SEEDS ${CMAKE_SOURCE_DIR}/tests/fixtures/appfile)
find_program(MIVO_APPFILE_CLANGXX NAMES clang++ clang++-14)
if(MIVO_SANITIZE AND MIVO_APPFILE_CLANGXX)
  set(fuzz_dir ${CMAKE_CURRENT_BINARY_DIR}/appfile-fuzz-objects)
  set(fuzz_flags -std=c++20 -g -O1 -Wall -Wextra -fsanitize=fuzzer-no-link,address,undefined
    -fno-sanitize-recover=all -I${CMAKE_SOURCE_DIR})
  set(fuzz_objects)
  foreach(src ${MIVO_RUNTIME_SOURCES} ${CMAKE_CURRENT_LIST_DIR}/appfile_load_fuzz.cpp)
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${src})
    string(REPLACE "/" "_" obj ${rel})
    set(obj ${fuzz_dir}/${obj}.o)
    add_custom_command(OUTPUT ${obj}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${fuzz_dir}
      COMMAND ${MIVO_APPFILE_CLANGXX} ${fuzz_flags} -MD -MF ${obj}.d -c ${src} -o ${obj}
      DEPENDS ${src}
      DEPFILE ${obj}.d
      COMMENT "Building ${rel} for the loader fuzz target"
      VERBATIM)
    list(APPEND fuzz_objects ${obj})
  endforeach()
  set(fuzz_bin ${CMAKE_CURRENT_BINARY_DIR}/appfile_load_libfuzzer)
  add_custom_command(OUTPUT ${fuzz_bin}
    COMMAND ${MIVO_APPFILE_CLANGXX} -fsanitize=fuzzer,address,undefined ${fuzz_objects}
      -lssl -lcrypto -lsqlite3 -lpthread -o ${fuzz_bin}
    DEPENDS ${fuzz_objects}
    COMMENT "Linking the loader fuzz target"
    VERBATIM)
  add_custom_target(appfile_load_fuzz ALL DEPENDS ${fuzz_bin})
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/appfile-fuzz-corpus)
  add_test(NAME appfile_load_fuzz
    COMMAND ${fuzz_bin} -max_total_time=30 -seed=1 -timeout=20 -rss_limit_mb=2048 -max_len=32768
      -artifact_prefix=${CMAKE_BINARY_DIR}/appfile-fuzz- ${CMAKE_BINARY_DIR}/appfile-fuzz-corpus ${MIVO_APPFILE_FUZZ_SEEDS}
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
else()
  add_executable(appfile_load_fuzz ${CMAKE_CURRENT_LIST_DIR}/appfile_load_fuzz.cpp
    ${CMAKE_SOURCE_DIR}/tests/plant/uaFuzzDriver.cpp)
  target_link_libraries(appfile_load_fuzz PRIVATE mivo_runtime)
  add_test(NAME appfile_load_fuzz COMMAND appfile_load_fuzz ${MIVO_APPFILE_FUZZ_SEEDS} 20000
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
endif()
set_tests_properties(appfile_load_fuzz PROPERTIES LABELS appfile)
