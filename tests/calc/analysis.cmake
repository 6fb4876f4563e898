# Transfer-function analysis, identification and loop simulation
mivo_test(analysis_test LABEL analysis SOURCES ${CMAKE_CURRENT_LIST_DIR}/analysis_test.cpp)
mivo_test(approx_test LABEL analysis SOURCES ${CMAKE_CURRENT_LIST_DIR}/approx_test.cpp)
