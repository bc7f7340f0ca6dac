# The iPod's receive path: 64-byte reports gathered and dispatched, in
# process and through the transport's receive thread over a socket pair;
# and the time from docking to ready against the simulated iPod.
if(TARGET hx700_test_support AND benchmark_FOUND)
  hx700_add_bench(ipod_receive SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ipod_receive.cpp
    LIBS hx700_ipod hx700_test_support)
  target_compile_definitions(ipod_receive PRIVATE HX700_DEFAULT_BUILD_DIR="${CMAKE_BINARY_DIR}")
  add_dependencies(ipod_receive ipod_sim)
endif()
