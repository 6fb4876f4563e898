# Configurations: cells and loops, the model and its calculation, edit buffers
mivo_test(etf_test LABEL configuration SOURCES ${CMAKE_CURRENT_LIST_DIR}/uETF_test.cpp)
mivo_test(tune_test LABEL configuration SOURCES ${CMAKE_CURRENT_LIST_DIR}/mcTune_test.cpp)
mivo_test(tune_edit_test LABEL configuration SOURCES ${CMAKE_CURRENT_LIST_DIR}/uTuneEdit_test.cpp)
mivo_test(closed_loop_cycle_test LABEL configuration SOURCES ${CMAKE_CURRENT_LIST_DIR}/closedLoop_test.cpp)
