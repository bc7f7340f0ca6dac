# The iPod browse model over a recording controller.
hx700_add_test(ipod_model_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ipod_model_test.cpp
  LIBS hx700_ipod_model hx700_menu hx700_base)
