# The component pages, offscreen (label pages).
if(MIVO_WITH_UI)
  find_package(Qt6 REQUIRED COMPONENTS Test)
  add_executable(pages_test ${CMAKE_CURRENT_LIST_DIR}/pages_test.cpp)
  target_link_libraries(pages_test PRIVATE mivo_ui Qt6::Test GTest::gtest GTest::gtest_main)
  target_include_directories(pages_test PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/tests/ui)
  target_compile_definitions(pages_test PRIVATE MIVO_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  gtest_discover_tests(pages_test
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    PROPERTIES LABELS pages ENVIRONMENT QT_QPA_PLATFORM=offscreen
    DISCOVERY_TIMEOUT 60)
endif()
# The pages' logic without a display (label pages; also in the sanitizer build).
mivo_test(pages_model_test LABEL pages SOURCES ${CMAKE_CURRENT_LIST_DIR}/pages_model_test.cpp LIBS mivo_desk)
