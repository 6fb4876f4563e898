# The scenario table's text file.
mivo_test(scenario_test LABEL desktop SOURCES ${CMAKE_CURRENT_LIST_DIR}/scenario_test.cpp)
