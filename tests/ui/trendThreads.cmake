# The trend page's reading threads started inside the guard (label trends; also in the sanitizer build).
mivo_test(trend_threads_test LABEL trends SOURCES ${CMAKE_CURRENT_LIST_DIR}/trendThreads_test.cpp LIBS mivo_desk)
