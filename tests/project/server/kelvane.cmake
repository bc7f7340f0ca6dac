# The sharing setting over the real controllers and a fake link to the
# sharing unit.
hx700_add_test(kelvane_setting_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/kelvane_setting_test.cpp
  LIBS hx700_server_test_support NATIVE_ONLY)
add_dependencies(kelvane_setting_test i2c_sim pman_sim)
# Relay mode switched many times while the peer floods (TSan and ASan runs too).
hx700_add_test(kelvane_toggle_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/kelvane_toggle_test.cpp LIBS hx700_tov_server)
