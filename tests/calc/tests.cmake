mivo_test(evaluator_test LABEL formulas SOURCES ${CMAKE_CURRENT_LIST_DIR}/uEvaluator_test.cpp)
