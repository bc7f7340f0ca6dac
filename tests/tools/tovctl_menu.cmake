# tovctl's menu walker.
hx700_add_test(tovctl_menu_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/tovctl_menu_test.cpp LIBS hx700_tovctl_text)
