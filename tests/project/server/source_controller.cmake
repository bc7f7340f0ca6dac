# The source list, the current source and its notifications.
hx700_add_test(source_controller_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/source_controller_test.cpp
  LIBS hx700_source_controller)
