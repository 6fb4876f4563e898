# Application files: the JSON document, the file sections, the trend pages
# model, and the fuzzing of the loader.
mivo_test(appfile_json_test LABEL appfile SOURCES ${CMAKE_CURRENT_LIST_DIR}/appfile_json_test.cpp)
mivo_test(appfile_trends_test LABEL appfile SOURCES ${CMAKE_CURRENT_LIST_DIR}/appfile_trends_test.cpp)
mivo_test(appfile_test LABEL appfile SOURCES ${CMAKE_CURRENT_LIST_DIR}/appfile_test.cpp)
