# The model following the plant through every change, in the closed-loop fixture (label closedloop).
mivo_test(closed_loop_changes_test LABEL closedloop SOURCES ${CMAKE_CURRENT_LIST_DIR}/closedLoopChanges_test.cpp)
