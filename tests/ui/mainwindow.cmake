# The main window's navigation: the history without a display, and the window
# offscreen over a loaded application (label mainwindow).
mivo_test(mainwindow_history_test LABEL mainwindow SOURCES ${CMAKE_CURRENT_LIST_DIR}/navigation_test.cpp LIBS mivo_desk)
if(MIVO_WITH_UI)
  find_package(Qt6 REQUIRED COMPONENTS Test)
  add_executable(mainwindow_test ${CMAKE_CURRENT_LIST_DIR}/mainwindow_test.cpp)
  target_link_libraries(mainwindow_test PRIVATE mivo_ui Qt6::Test GTest::gtest GTest::gtest_main)
  target_include_directories(mainwindow_test PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/tests/ui)
  target_compile_definitions(mainwindow_test PRIVATE MIVO_FIXTURES_DIR="${CMAKE_SOURCE_DIR}/tests/fixtures")
  gtest_discover_tests(mainwindow_test
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    PROPERTIES LABELS mainwindow ENVIRONMENT QT_QPA_PLATFORM=offscreen
    DISCOVERY_TIMEOUT 60)
endif()
