hx700_add_test(kelvane_relay_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/kelvane_relay_test.cpp
  LIBS hx700_kelvane_relay)
