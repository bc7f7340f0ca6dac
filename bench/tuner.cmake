# The tuner driver against the simulated tuner: CPU on FM with RDS, and the
# tune round trip. A timing program (no Google Benchmark needed).
if(TARGET hx700_tuner_sim_process AND NOT CMAKE_CROSSCOMPILING)
  add_executable(tuner_driver_bench ${CMAKE_CURRENT_SOURCE_DIR}/tuner_driver.cpp)
  target_link_libraries(tuner_driver_bench PRIVATE hx700_tuner_driver hx700_tuner_sim_process hx700_test_except Threads::Threads)
  target_compile_definitions(tuner_driver_bench PRIVATE HX700_DEFAULT_BUILD_DIR="${CMAKE_BINARY_DIR}")
  add_dependencies(tuner_driver_bench tuner_sim)
endif()
if(TARGET hx700_server_test_support AND TARGET hx700_tuner_sim_process AND NOT CMAKE_CROSSCOMPILING)
  add_executable(tuner_server_bench ${CMAKE_CURRENT_SOURCE_DIR}/tuner_server.cpp)
  target_link_libraries(tuner_server_bench PRIVATE hx700_server_test_support hx700_tuner_sim_process hx700_test_except Threads::Threads)
  target_compile_definitions(tuner_server_bench PRIVATE HX700_DEFAULT_BUILD_DIR="${CMAKE_BINARY_DIR}"
    HX700_DEFAULT_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  add_dependencies(tuner_server_bench hx700_server tuner_sim tovbusd i2c_sim pman_sim mountd_sim)
endif()
