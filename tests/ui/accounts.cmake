# Accounts and login
mivo_test(accounts_test LABEL accounts SOURCES ${CMAKE_CURRENT_LIST_DIR}/accounts_test.cpp
  ${CMAKE_SOURCE_DIR}/ui/model/unitUsersPasswords.cpp)
mivo_test(compare_apps_test LABEL accounts SOURCES ${CMAKE_CURRENT_LIST_DIR}/compareApps_test.cpp
  ${CMAKE_SOURCE_DIR}/ui/model/uCompareApps.cpp)
if(MIVO_WITH_UI)
  find_package(Qt6 REQUIRED COMPONENTS Widgets Test)
  set(CMAKE_AUTOMOC ON)
  mivo_test(accounts_gui_test LABEL accounts GUI SOURCES ${CMAKE_CURRENT_LIST_DIR}/accountsGui_test.cpp
    ${CMAKE_SOURCE_DIR}/ui/dialogs/fUser.h ${CMAKE_SOURCE_DIR}/ui/dialogs/fUser.cpp
    ${CMAKE_SOURCE_DIR}/ui/dialogs/formCompareApps.h ${CMAKE_SOURCE_DIR}/ui/dialogs/formCompareApps.cpp
    ${CMAKE_SOURCE_DIR}/ui/model/unitUsersPasswords.cpp ${CMAKE_SOURCE_DIR}/ui/model/uCompareApps.cpp
    LIBS Qt6::Widgets Qt6::Test)
endif()
mivo_test(tune_dialogs_test LABEL dialogs SOURCES ${CMAKE_CURRENT_LIST_DIR}/dialogs/tuneDialogs_test.cpp
  ${CMAKE_SOURCE_DIR}/ui/model/uTuneDialogs.cpp ${CMAKE_SOURCE_DIR}/ui/model/uNumberEntry.cpp)
if(MIVO_WITH_UI)
  find_package(Qt6 REQUIRED COMPONENTS Test)
  mivo_test(dialogs_gui_test LABEL dialogs GUI SOURCES ${CMAKE_CURRENT_LIST_DIR}/dialogs/dialogsGui_test.cpp
    LIBS mivo_ui Qt6::Test)
endif()
if(MIVO_WITH_UI)
  mivo_test(approx_view_test LABEL analysis GUI SOURCES ${CMAKE_CURRENT_LIST_DIR}/widgets/approxView_test.cpp
    ${CMAKE_SOURCE_DIR}/ui/widgets/ApproxTableView.h ${CMAKE_SOURCE_DIR}/ui/widgets/ApproxTableView.cpp
    LIBS Qt6::Widgets Qt6::Test)
endif()
if(MIVO_WITH_UI)
  mivo_test(accounts_window_test LABEL accounts GUI SOURCES ${CMAKE_CURRENT_LIST_DIR}/accountsWindow_test.cpp
    LIBS mivo_ui Qt6::Test)
endif()
