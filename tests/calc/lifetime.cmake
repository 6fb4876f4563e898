# Lifetimes the desktop relies on: configuration edit buffers, the runtime flag, the delay cap log.
mivo_test(lifetime_test LABEL desktop SOURCES ${CMAKE_CURRENT_LIST_DIR}/lifetime_test.cpp)
