# Expression evaluator
mivo_test(evaluator_test LABEL formulas SOURCES ${CMAKE_CURRENT_LIST_DIR}/uEvaluator_test.cpp)

# Matrix library
mivo_test(uMatrix_test LABEL optimiser SOURCES ${CMAKE_CURRENT_LIST_DIR}/uMatrix_test.cpp)

# Discrete blocks and delay lines
mivo_test(tau2_test LABEL configuration SOURCES ${CMAKE_CURRENT_LIST_DIR}/tau2_test.cpp)
mivo_test(tau2_conversion_test LABEL scripts SOURCES ${CMAKE_CURRENT_LIST_DIR}/tau2_conversion_test.cpp)
