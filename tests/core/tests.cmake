mivo_test(runtime_test LABEL foundation SOURCES ${CMAKE_CURRENT_LIST_DIR}/mcCreate_test.cpp)
mivo_test(utils_test LABEL foundation SOURCES ${CMAKE_CURRENT_LIST_DIR}/uUtils_test.cpp)
mivo_test(component_test LABEL foundation SOURCES ${CMAKE_CURRENT_LIST_DIR}/mcComponent_test.cpp)
