# The model following the plant through every change, in the closed-loop fixture (label closedloop).
mivo_test(closed_loop_changes_test LABEL closedloop SOURCES ${CMAKE_CURRENT_LIST_DIR}/closedLoopChanges_test.cpp)
# The optimiser leaves the flows where they stand when they already meet every limit, and approaches a set point out of reach until its flow reaches its limit (label closedloop).
mivo_test(closed_loop_optimiser_test LABEL closedloop SOURCES ${CMAKE_CURRENT_LIST_DIR}/closedLoopOptimiser_test.cpp)
# A CV reaches its set point through an expression cell as through a linear cell (label closedloop).
mivo_test(closed_loop_expression_test LABEL closedloop SOURCES ${CMAKE_CURRENT_LIST_DIR}/closedLoopExpression_test.cpp)
# A flow that nothing can move counts where it stands, inside its limits or not (label closedloop).
mivo_test(closed_loop_pinned_test LABEL closedloop SOURCES ${CMAKE_CURRENT_LIST_DIR}/closedLoopPinned_test.cpp)
# A CV restarted, coming back after a wait or re-applied moves no flow (label closedloop).
mivo_test(closed_loop_restart_test LABEL closedloop SOURCES ${CMAKE_CURRENT_LIST_DIR}/closedLoopRestart_test.cpp)
# "Применить изменения" starts again only what the edit changed (label closedloop).
mivo_test(closed_loop_apply_test LABEL closedloop SOURCES ${CMAKE_CURRENT_LIST_DIR}/closedLoopApply_test.cpp)
# The loops a configuration adds by itself settle: an integrating level with a dead time or a lag, a negative K0, the I-regulator on a level or through a gain of either sign (label closedloop).
mivo_test(closed_loop_built_in_loops_test LABEL closedloop SOURCES ${CMAKE_CURRENT_LIST_DIR}/closedLoopBuiltInLoops_test.cpp)
# CVs held at 0 are held as the same CVs at 100 (label closedloop).
mivo_test(closed_loop_near_zero_test LABEL closedloop SOURCES ${CMAKE_CURRENT_LIST_DIR}/closedLoopNearZero_test.cpp)
# A level whose model's inflow gain is off holds its set point; an innovation held at its limit is said and shown (label closedloop).
mivo_test(closed_loop_feedback_test LABEL closedloop SOURCES ${CMAKE_CURRENT_LIST_DIR}/closedLoopFeedback_test.cpp)
