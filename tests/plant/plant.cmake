# OPC UA connection, items and groups against the node-opcua test server.
mivo_test(ua_items_test LABEL plant SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/uOPCUA_test.cpp ${CMAKE_CURRENT_LIST_DIR}/uaTestServer.cpp)
mivo_test(ua_server_test LABEL plant SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/mcServerUA_test.cpp ${CMAKE_CURRENT_LIST_DIR}/uaTestServer.cpp)
mivo_test(ua_cycle_test LABEL plant SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/uaCycle_test.cpp ${CMAKE_CURRENT_LIST_DIR}/uaTestServer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/uaCutProxy.cpp)
