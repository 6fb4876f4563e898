# Accounts and login
mivo_test(accounts_test LABEL accounts SOURCES ${CMAKE_CURRENT_LIST_DIR}/accounts_test.cpp
  ${CMAKE_SOURCE_DIR}/ui/model/unitUsersPasswords.cpp)
mivo_test(compare_apps_test LABEL accounts SOURCES ${CMAKE_CURRENT_LIST_DIR}/compareApps_test.cpp
  ${CMAKE_SOURCE_DIR}/ui/model/uCompareApps.cpp)
