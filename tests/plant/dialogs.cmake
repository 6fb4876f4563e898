# Server settings, link and watchdog editors: checks and apply without widgets.
mivo_test(link_edit_test LABEL dialogs SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/linkEdit_test.cpp ${CMAKE_CURRENT_LIST_DIR}/uaTestServer.cpp)
