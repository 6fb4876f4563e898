# Links, watchdogs, the server base and the DA entry.
mivo_test(server_base_test LABEL model SOURCES ${CMAKE_CURRENT_LIST_DIR}/mcServer_test.cpp)
mivo_test(server_da_test LABEL model SOURCES ${CMAKE_CURRENT_LIST_DIR}/mcServerDA_test.cpp)
mivo_test(link_test LABEL model SOURCES ${CMAKE_CURRENT_LIST_DIR}/mcLink_test.cpp)
