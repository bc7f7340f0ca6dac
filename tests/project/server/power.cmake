# The power controller against pman_sim as a process.
hx700_add_test(power_controller_test SOURCES power_controller_test.cpp
  LIBS hx700_power NATIVE_ONLY)
add_dependencies(power_controller_test pman_sim)
