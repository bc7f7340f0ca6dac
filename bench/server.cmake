# The server program under a mix of client requests, its memory per edition
# and its start-up time. Uses the server test harness.
if(TARGET hx700_server_test_support)
  add_executable(server_requests ${CMAKE_CURRENT_SOURCE_DIR}/server_requests.cpp)
  target_link_libraries(server_requests PRIVATE hx700_server_test_support hx700_linux hx700_test_except
    Threads::Threads)
  target_compile_definitions(server_requests PRIVATE HX700_DEFAULT_BUILD_DIR="${CMAKE_BINARY_DIR}"
    HX700_DEFAULT_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  add_dependencies(server_requests hx700_server tovbusd mountd_sim i2c_sim)
endif()
