# The gateway on a saturated NMEA 2000 bus: a timing program that prints the
# gateway's CPU time per second of bus traffic. Uses the test fixtures.
if(TARGET hx700_gateway_fixture)
  add_executable(n2k_bus_bench ${CMAKE_CURRENT_SOURCE_DIR}/n2k_bus.cpp)
  target_link_libraries(n2k_bus_bench PRIVATE hx700_gateway_fixture hx700_candump hx700_test_support Threads::Threads)
  target_compile_definitions(n2k_bus_bench PRIVATE HX700_DEFAULT_BUILD_DIR="${CMAKE_BINARY_DIR}")
  add_dependencies(n2k_bus_bench canhubd tovbusd talvik_interface)
endif()
