mivo_test(database_test LABEL database SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/database_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/database_history_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/database_held_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/database_crash_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/database_open_test.cpp)
