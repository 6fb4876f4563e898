# Steady-state optimiser: the linear-program candidate and its solver
mivo_test(solver_linear_test LABEL optimiser SOURCES ${CMAKE_CURRENT_LIST_DIR}/mcSolvenLinear_test.cpp)
