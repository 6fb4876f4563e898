# Transfer-function analysis, identification and loop simulation
mivo_test(analysis_test LABEL analysis SOURCES ${CMAKE_CURRENT_LIST_DIR}/analysis_test.cpp)
