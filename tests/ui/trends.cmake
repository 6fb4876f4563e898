# Trend and timing charts: what they draw, without a display (label trends; also in the sanitizer build).
mivo_test(trends_plot_test LABEL trends SOURCES ${CMAKE_CURRENT_LIST_DIR}/trends_test.cpp LIBS mivo_desk)
# The trend tab, the timing chart and the trend dialogs, offscreen (label trends).
if(MIVO_WITH_UI)
  find_package(Qt6 REQUIRED COMPONENTS Test)
  add_executable(trends_gui_test ${CMAKE_CURRENT_LIST_DIR}/trends_gui_test.cpp)
  target_link_libraries(trends_gui_test PRIVATE mivo_ui Qt6::Test GTest::gtest GTest::gtest_main)
  target_include_directories(trends_gui_test PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/tests/ui)
  gtest_discover_tests(trends_gui_test
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    PROPERTIES LABELS trends ENVIRONMENT QT_QPA_PLATFORM=offscreen
    DISCOVERY_TIMEOUT 60)
endif()
