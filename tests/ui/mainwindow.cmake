# The main window's navigation: the history without a display, and the window
# offscreen over a loaded application (label mainwindow).
mivo_test(mainwindow_history_test LABEL mainwindow SOURCES ${CMAKE_CURRENT_LIST_DIR}/navigation_test.cpp LIBS mivo_desk)
if(MIVO_WITH_UI)
  mivo_gui_test(mainwindow_test LABEL mainwindow SOURCES ${CMAKE_CURRENT_LIST_DIR}/mainwindow_test.cpp)
  # Pictures of the pages of a running application; skipped unless asked for.
  mivo_gui_test(window_shots_test LABEL mainwindow SOURCES ${CMAKE_CURRENT_LIST_DIR}/windowShots_test.cpp)
endif()
# One program per data folder: the lock, and the program started twice on one
# folder (with the desktop built).
mivo_test(mainwindow_lock_test LABEL mainwindow SOURCES ${CMAKE_CURRENT_LIST_DIR}/singleInstance_test.cpp LIBS mivo_desk)
if(MIVO_WITH_UI)
  target_compile_definitions(mainwindow_lock_test PRIVATE MIVO_PROGRAM="$<TARGET_FILE:mivo-vqt>")
  add_dependencies(mainwindow_lock_test mivo-vqt)
endif()
# Closing the program while an archive export runs (the real window, offscreen).
if(MIVO_WITH_UI)
  mivo_gui_test(mainwindow_close_test LABEL mainwindow SOURCES ${CMAKE_CURRENT_LIST_DIR}/closeDuringExport_test.cpp)
endif()
