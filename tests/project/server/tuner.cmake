# The tuner controller, its channel plans and its alignment arithmetic.
hx700_add_test(tuner_controller_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/tuner_controller_test.cpp
  LIBS hx700_tuner_controller hx700_tuner_blocks)
hx700_add_test(tuner_plans_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/tuner_plans_test.cpp
  LIBS hx700_tuner_controller)
# The server's tuner part over the real controllers, against the simulated tuner.
hx700_add_test(server_tuner_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/server_tuner_test.cpp
  LIBS hx700_server_test_support hx700_tuner_sim_process NATIVE_ONLY)
add_dependencies(server_tuner_test tuner_sim i2c_sim pman_sim)
