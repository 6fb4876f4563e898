# The desktop's logic without a display (label desktop; also in the sanitizer build).
mivo_test(desk_manager_test LABEL desktop SOURCES ${CMAKE_CURRENT_LIST_DIR}/manager_test.cpp LIBS mivo_desk)
mivo_test(desk_plant_test LABEL desktop SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/managerPlant_test.cpp ${CMAKE_SOURCE_DIR}/tests/plant/uaTestServer.cpp LIBS mivo_desk)
mivo_test(desk_load_test LABEL desktop SOURCES ${CMAKE_CURRENT_LIST_DIR}/load_test.cpp LIBS mivo_desk)
mivo_test(desk_log_test LABEL desktop SOURCES ${CMAKE_CURRENT_LIST_DIR}/log_test.cpp LIBS mivo_desk)
# The driver on its real timer under a real message box (offscreen).
if(MIVO_WITH_UI)
  mivo_gui_test(desk_cycle_dialog_test LABEL desktop SOURCES ${CMAKE_CURRENT_LIST_DIR}/cycleDialog_test.cpp)
  # A load beside the cycle on the real timer, with the window where it is closed.
  mivo_gui_test(desk_load_beside_test LABEL desktop SOURCES ${CMAKE_CURRENT_LIST_DIR}/loadBeside_test.cpp)
endif()
