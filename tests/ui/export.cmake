# The mask editor and the archive export dialog, offscreen (label export).
if(MIVO_WITH_UI)
  find_package(Qt6 REQUIRED COMPONENTS Test)
  add_executable(export_gui_test ${CMAKE_CURRENT_LIST_DIR}/exportGui_test.cpp)
  target_link_libraries(export_gui_test PRIVATE mivo_ui Qt6::Test GTest::gtest GTest::gtest_main)
  target_include_directories(export_gui_test PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/tests/ui)
  gtest_discover_tests(export_gui_test
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    PROPERTIES LABELS export ENVIRONMENT QT_QPA_PLATFORM=offscreen
    DISCOVERY_TIMEOUT 60)
endif()
