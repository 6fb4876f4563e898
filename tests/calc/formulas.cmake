# Expressions over process variables
mivo_test(uExpr_test LABEL formulas SOURCES ${CMAKE_CURRENT_LIST_DIR}/uExpr_test.cpp)
