# The mask editor and the archive export dialog, offscreen (label export).
if(MIVO_WITH_UI)
  mivo_gui_test(export_gui_test LABEL export SOURCES ${CMAKE_CURRENT_LIST_DIR}/exportGui_test.cpp)
endif()
