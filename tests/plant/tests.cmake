# Links, watchdogs, the server base and the DA entry.
mivo_test(server_base_test LABEL model SOURCES ${CMAKE_CURRENT_LIST_DIR}/mcServer_test.cpp)
mivo_test(server_da_test LABEL model SOURCES ${CMAKE_CURRENT_LIST_DIR}/mcServerDA_test.cpp)
mivo_test(link_test LABEL model SOURCES ${CMAKE_CURRENT_LIST_DIR}/mcLink_test.cpp)

# OPC UA client (label opcua). The client tests run against the node-opcua
# server of tools/opcua-server, started by uaTestServer.
mivo_test(ua_binary_test LABEL opcua SOURCES ${CMAKE_CURRENT_LIST_DIR}/uaBinary_test.cpp)
mivo_test(ua_client_test LABEL opcua SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/uaClient_test.cpp ${CMAKE_CURRENT_LIST_DIR}/uaTestServer.cpp)

# Fuzzing of the decoders over server responses, seeded with captured
# responses of the test server. In the sanitizer build it is a libFuzzer
# target built by clang for a bounded time; without clang, and in the
# ordinary build, a fixed-seed mutation driver runs the same target.
set(MIVO_UA_FUZZ_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/uaDecoder_fuzz.cpp
  ${CMAKE_SOURCE_DIR}/plant/ua/uaBinary.cpp
  ${CMAKE_SOURCE_DIR}/plant/ua/uaServices.cpp
  ${CMAKE_SOURCE_DIR}/plant/ua/uaTransport.cpp
  ${CMAKE_SOURCE_DIR}/plant/ua/uaTypes.cpp)
set(MIVO_UA_FUZZ_SEEDS ${CMAKE_SOURCE_DIR}/tests/fixtures/ua-fuzz)
find_program(MIVO_CLANGXX NAMES clang++ clang++-14)
if(MIVO_SANITIZE AND MIVO_CLANGXX)
  set(fuzz_bin ${CMAKE_CURRENT_BINARY_DIR}/ua_decoder_libfuzzer)
  file(GLOB_RECURSE fuzz_headers CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/plant/ua/*.h ${CMAKE_SOURCE_DIR}/core/mcError.h)
  add_custom_command(OUTPUT ${fuzz_bin}
    COMMAND ${MIVO_CLANGXX} -std=c++20 -g -O1 -Wall -Wextra
      -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all
      -I${CMAKE_SOURCE_DIR} ${MIVO_UA_FUZZ_SOURCES} -o ${fuzz_bin}
    DEPENDS ${MIVO_UA_FUZZ_SOURCES} ${fuzz_headers}
    COMMENT "Building the OPC UA decoder fuzz target with clang")
  add_custom_target(ua_decoder_fuzz ALL DEPENDS ${fuzz_bin})
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/ua-fuzz-corpus)
  add_test(NAME ua_decoder_fuzz
    COMMAND ${fuzz_bin} -max_total_time=60 -seed=1 -timeout=10 -rss_limit_mb=2048 -max_len=70000
      -artifact_prefix=${CMAKE_BINARY_DIR}/ua-fuzz- ${CMAKE_BINARY_DIR}/ua-fuzz-corpus ${MIVO_UA_FUZZ_SEEDS}
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
else()
  add_executable(ua_decoder_fuzz ${MIVO_UA_FUZZ_SOURCES} ${CMAKE_CURRENT_LIST_DIR}/uaFuzzDriver.cpp)
  target_include_directories(ua_decoder_fuzz PRIVATE ${CMAKE_SOURCE_DIR})
  add_test(NAME ua_decoder_fuzz COMMAND ua_decoder_fuzz ${MIVO_UA_FUZZ_SEEDS} 200000
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
endif()
set_tests_properties(ua_decoder_fuzz PROPERTIES LABELS opcua)
