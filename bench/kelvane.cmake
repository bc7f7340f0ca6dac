# Round trip through the sharing relay against the same request on the
# sharing unit's own bus; runs two units with ./unit.sh --pair (root).
add_executable(kelvane_relay_bench ${CMAKE_CURRENT_SOURCE_DIR}/kelvane_relay.cpp)
target_link_libraries(kelvane_relay_bench PRIVATE hx700_linux hx700_protocol hx700_os hx700_tool_except Threads::Threads)
target_compile_definitions(kelvane_relay_bench PRIVATE HX700_DEFAULT_BUILD_DIR="${CMAKE_BINARY_DIR}"
  HX700_DEFAULT_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
add_dependencies(kelvane_relay_bench hx700_server kelvane_sim tovbusd tovctl mountd_sim i2c_sim pman_sim)
