# Trend and timing charts: what they draw, without a display (label trends; also in the sanitizer build).
mivo_test(trends_plot_test LABEL trends SOURCES ${CMAKE_CURRENT_LIST_DIR}/trends_test.cpp LIBS mivo_desk)
