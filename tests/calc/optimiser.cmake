# Steady-state optimiser
mivo_test(solver_test LABEL optimiser SOURCES ${CMAKE_CURRENT_LIST_DIR}/mcSolven_test.cpp)
