# The satellite driver against sirius_sim: CPU of the link threads idle and
# under steady indications, and a request's round trip. A timing program.
if(TARGET hx700_sirius_sim_process AND NOT CMAKE_CROSSCOMPILING)
  add_executable(sirius_link_bench ${CMAKE_CURRENT_SOURCE_DIR}/sirius_link.cpp)
  target_link_libraries(sirius_link_bench PRIVATE hx700_sirius_driver hx700_drivers hx700_sirius_sim_process hx700_test_except Threads::Threads)
  target_compile_definitions(sirius_link_bench PRIVATE HX700_DEFAULT_BUILD_DIR="${CMAKE_BINARY_DIR}"
    HX700_DEFAULT_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  add_dependencies(sirius_link_bench sirius_sim)
endif()
