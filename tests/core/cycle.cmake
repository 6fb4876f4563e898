mivo_test(cycle_test LABEL cycle SOURCES ${CMAKE_CURRENT_LIST_DIR}/cycle_test.cpp)
mivo_test(verify_test LABEL cycle SOURCES ${CMAKE_CURRENT_LIST_DIR}/verify_test.cpp)
