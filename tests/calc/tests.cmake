# Matrix library
mivo_test(uMatrix_test LABEL optimiser SOURCES ${CMAKE_CURRENT_LIST_DIR}/uMatrix_test.cpp)
