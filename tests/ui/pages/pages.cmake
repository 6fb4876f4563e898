# The component pages, offscreen (label pages).
if(MIVO_WITH_UI)
  mivo_gui_test(pages_test LABEL pages SOURCES ${CMAKE_CURRENT_LIST_DIR}/pages_test.cpp)
endif()
# The pages' logic without a display (label pages; also in the sanitizer build).
mivo_test(pages_model_test LABEL pages SOURCES ${CMAKE_CURRENT_LIST_DIR}/pages_model_test.cpp LIBS mivo_desk)
