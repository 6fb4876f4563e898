# The desktop's logic without a display (label desktop; also in the sanitizer build).
mivo_test(desk_manager_test LABEL desktop SOURCES ${CMAKE_CURRENT_LIST_DIR}/manager_test.cpp LIBS mivo_desk)
