# The simulated power manager, as a class and as a process behind the driver side.
hx700_add_test(sim_pman_sim_test SOURCES pman_sim_test.cpp
  LIBS hx700_pman_sim hx700_pman_device NATIVE_ONLY)
add_dependencies(sim_pman_sim_test pman_sim)
