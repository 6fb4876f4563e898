# OPC UA client (label opcua). The client tests run against the node-opcua
# server of tools/opcua-server, started by uaTestServer.
mivo_test(ua_binary_test LABEL opcua SOURCES ${CMAKE_CURRENT_LIST_DIR}/uaBinary_test.cpp)
mivo_test(ua_client_test LABEL opcua SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/uaClient_test.cpp ${CMAKE_CURRENT_LIST_DIR}/uaTestServer.cpp)
