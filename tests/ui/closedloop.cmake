# The program's manager and driver against the stepped demo plant (label closedloop).
mivo_test(closedloop_test LABEL closedloop SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/closedloop_test.cpp ${CMAKE_CURRENT_LIST_DIR}/closedloopFollows_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/closedloopPlant.cpp ${CMAKE_CURRENT_LIST_DIR}/../plant/uaTestServer.cpp LIBS mivo_desk)
# A CV switched off, or reading no number, while the others are inside their limits moves no flow (label closedloop).
mivo_test(closedloop_cvoff_test LABEL closedloop SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/closedloopCvOff_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/closedloopPlant.cpp ${CMAKE_CURRENT_LIST_DIR}/../plant/uaTestServer.cpp LIBS mivo_desk)
# A flow whose reading is no number takes no set point and moves no other flow (label closedloop).
mivo_test(closedloop_nan_test LABEL closedloop SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/closedloopNaN_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/closedloopPlant.cpp ${CMAKE_CURRENT_LIST_DIR}/../plant/uaTestServer.cpp LIBS mivo_desk)
# The top temperature reaches its limit through an expression cell of the same slope (label closedloop).
mivo_test(closedloop_expression_test LABEL closedloop SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/closedloopExpression_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/closedloopPlant.cpp ${CMAKE_CURRENT_LIST_DIR}/../plant/uaTestServer.cpp LIBS mivo_desk)
