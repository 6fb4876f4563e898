# Formulas, laboratory entries and mnemonic diagrams
mivo_test(mcEF_test LABEL formulas SOURCES ${CMAKE_CURRENT_LIST_DIR}/mcEF_test.cpp)
mivo_test(labValues_test LABEL formulas SOURCES ${CMAKE_CURRENT_LIST_DIR}/labValues_test.cpp)
mivo_test(mcMnemo_test LABEL formulas SOURCES ${CMAKE_CURRENT_LIST_DIR}/mcMnemo_test.cpp)
