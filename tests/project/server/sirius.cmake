# The satellite controller on a fake clock over a scripted module.
hx700_add_test(sirius_controller_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/sirius_controller_test.cpp
  LIBS hx700_sirius_controller)
# The server's satellite part against sirius_sim.
hx700_add_test(server_sirius_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/server_sirius_test.cpp
  LIBS hx700_server_test_support hx700_sirius_sim_process NATIVE_ONLY)
add_dependencies(server_sirius_test sirius_sim i2c_sim pman_sim)
