mivo_test(attr_tables_test LABEL foundation SOURCES ${CMAKE_CURRENT_LIST_DIR}/attr_tables_test.cpp)
mivo_test(uConstComponentAttr_test LABEL foundation SOURCES ${CMAKE_CURRENT_LIST_DIR}/uConstComponentAttr_test.cpp)
