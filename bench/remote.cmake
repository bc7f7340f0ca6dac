# The wired-remote client program: a source change on the bus to its text
# frame on the serial line, idle CPU with the heartbeat on, resident memory.
if(TARGET hx700_test_support)
  add_executable(remote_display_bench ${CMAKE_CURRENT_SOURCE_DIR}/remote_display.cpp)
  target_link_libraries(remote_display_bench PRIVATE hx700_remote hx700_drivers hx700_test_support
    hx700_test_except Threads::Threads)
  add_dependencies(remote_display_bench hx700_remote_client tovbusd)
  target_compile_definitions(remote_display_bench PRIVATE HX700_DEFAULT_BUILD_DIR="${CMAKE_BINARY_DIR}"
    HX700_DEFAULT_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
endif()
