# The main window's navigation: the history without a display, and the window
# offscreen over a loaded application (label mainwindow).
mivo_test(mainwindow_history_test LABEL mainwindow SOURCES ${CMAKE_CURRENT_LIST_DIR}/navigation_test.cpp LIBS mivo_desk)
if(MIVO_WITH_UI)
  mivo_gui_test(mainwindow_test LABEL mainwindow SOURCES ${CMAKE_CURRENT_LIST_DIR}/mainwindow_test.cpp)
  # Pictures of the pages of a running application; skipped unless asked for.
  mivo_gui_test(window_shots_test LABEL mainwindow SOURCES ${CMAKE_CURRENT_LIST_DIR}/windowShots_test.cpp)
endif()
