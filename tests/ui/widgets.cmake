# The Qt desktop, offscreen (label desktop). Only with the desktop built.
if(MIVO_WITH_UI)
  find_package(Qt6 REQUIRED COMPONENTS Test)
  function(mivo_gui_test target)
    cmake_parse_arguments(T "" "" "SOURCES" ${ARGN})
    add_executable(${target} ${T_SOURCES})
    target_link_libraries(${target} PRIVATE mivo_ui Qt6::Test GTest::gtest GTest::gtest_main)
    target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/tests/ui)
    target_compile_definitions(${target} PRIVATE MIVO_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
    gtest_discover_tests(${target}
      WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
      PROPERTIES LABELS desktop ENVIRONMENT QT_QPA_PLATFORM=offscreen
      DISCOVERY_TIMEOUT 60)
  endfunction()
  mivo_gui_test(desk_grid_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/grid_test.cpp)
endif()
if(MIVO_WITH_UI)
  mivo_gui_test(desk_window_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/mainform_test.cpp)
endif()
