# Formulas, laboratory entries and mnemonic diagrams
mivo_test(mcEF_test LABEL formulas SOURCES ${CMAKE_CURRENT_LIST_DIR}/mcEF_test.cpp)
