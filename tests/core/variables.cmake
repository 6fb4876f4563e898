mivo_test(var_attr_test LABEL variables SOURCES ${CMAKE_CURRENT_LIST_DIR}/mcVarAttr_test.cpp)
mivo_test(var_step_test LABEL variables SOURCES ${CMAKE_CURRENT_LIST_DIR}/mcVar_test.cpp)
mivo_test(var_set_test LABEL variables SOURCES ${CMAKE_CURRENT_LIST_DIR}/mcVS_test.cpp)
# The value state of running variables in the history the manager's ticks write.
mivo_test(var_history_test LABEL variables SOURCES ${CMAKE_CURRENT_LIST_DIR}/varHistory_test.cpp LIBS mivo_desk)
