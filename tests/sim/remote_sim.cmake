# The remote link against remote_sim on a real pty.
hx700_add_test(sim_remote_sim_test SOURCES remote_sim_test.cpp
  LIBS hx700_remote hx700_remote_sim hx700_drivers NATIVE_ONLY)
add_dependencies(sim_remote_sim_test remote_sim)
