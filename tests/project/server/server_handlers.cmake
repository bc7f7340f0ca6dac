# Hx700Server over the real controllers, in the test process (each test in a
# child of its own), and the server program end to end.
add_library(hx700_server_test_support STATIC
  ${CMAKE_CURRENT_LIST_DIR}/server_unit.cpp
  ${CMAKE_CURRENT_LIST_DIR}/server_world.cpp)
target_link_libraries(hx700_server_test_support PUBLIC hx700_server_core hx700_mountd_fixture
  hx700_drivers hx700_config hx700_test_support GTest::gtest)

hx700_add_test(server_handlers_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/server_handlers_test.cpp
  LIBS hx700_server_test_support NATIVE_ONLY)
add_dependencies(server_handlers_test i2c_sim pman_sim)

hx700_add_test(server_bus_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/server_bus_test.cpp
  LIBS hx700_server_test_support NATIVE_ONLY)
add_dependencies(server_bus_test hx700_server tovbusd tovctl mountd_sim i2c_sim pman_sim)
