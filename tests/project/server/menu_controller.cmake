# The menu controller: holding, navigation, item descriptions, references,
# and the quick search with its thread.
hx700_add_test(menu_controller_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/menu_controller_test.cpp
  LIBS hx700_menu_controller)
hx700_add_test(menu_search_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/menu_search_test.cpp LIBS hx700_menu_controller)
