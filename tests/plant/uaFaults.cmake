# Request faults, session ends, time-outs inside a message and exact round
# trips of the OPC UA client, against the node-opcua test server.
mivo_test(ua_faults_test LABEL opcua SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/uaFaults_test.cpp ${CMAKE_CURRENT_LIST_DIR}/uaTestServer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/uaCutProxy.cpp)
mivo_test(ua_robust_test LABEL plant SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/uaRobust_test.cpp ${CMAKE_CURRENT_LIST_DIR}/uaTestServer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/uaCutProxy.cpp)
