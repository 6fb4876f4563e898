# Export masks and the archive export (label export; also in the sanitizer build).
mivo_test(export_test LABEL export SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/exportMask_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/exportArchive_test.cpp)
