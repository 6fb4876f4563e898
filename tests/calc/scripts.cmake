# Rules, rule sets, the script language and script components
mivo_test(scriptLang_test LABEL scripts SOURCES ${CMAKE_CURRENT_LIST_DIR}/scriptLang_test.cpp)
mivo_test(rules_test LABEL scripts SOURCES ${CMAKE_CURRENT_LIST_DIR}/rules_test.cpp)
mivo_test(script_test LABEL scripts SOURCES ${CMAKE_CURRENT_LIST_DIR}/script_test.cpp)
