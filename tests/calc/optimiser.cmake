# Steady-state optimiser
mivo_test(solver_test LABEL optimiser SOURCES ${CMAKE_CURRENT_LIST_DIR}/mcSolven_test.cpp)
# Lean model passes against full ones on plants of a real size (the benches' rig).
mivo_test(modelPass_test LABEL optimiser SOURCES ${CMAKE_CURRENT_LIST_DIR}/modelPass_test.cpp LIBS mivo_desk)
