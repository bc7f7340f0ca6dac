# The satellite controller on a fake clock over a scripted module.
hx700_add_test(sirius_controller_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/sirius_controller_test.cpp
  LIBS hx700_sirius_controller)
