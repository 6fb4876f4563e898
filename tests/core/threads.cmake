# The guard of our own threads (label export: the export's readers and writer start through it).
mivo_test(threads_test LABEL export SOURCES ${CMAKE_CURRENT_LIST_DIR}/uThreadGroup_test.cpp)
