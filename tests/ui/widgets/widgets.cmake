# The Qt desktop, offscreen (label desktop). Only with the desktop built.
if(MIVO_WITH_UI)
  mivo_gui_test(desk_grid_test LABEL desktop SOURCES ${CMAKE_CURRENT_LIST_DIR}/grid_test.cpp)
  mivo_gui_test(desk_window_test LABEL desktop SOURCES ${CMAKE_CURRENT_LIST_DIR}/../mainform_test.cpp)
endif()
