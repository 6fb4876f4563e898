# Trend and timing charts: what they draw, without a display (label trends; also in the sanitizer build).
mivo_test(trends_plot_test LABEL trends SOURCES ${CMAKE_CURRENT_LIST_DIR}/trends_test.cpp LIBS mivo_desk)
# The trend tab, the timing chart and the trend dialogs, offscreen (label trends).
if(MIVO_WITH_UI)
  mivo_gui_test(trends_gui_test LABEL trends SOURCES ${CMAKE_CURRENT_LIST_DIR}/trends_gui_test.cpp)
endif()
