# pman_sim: the simulated power manager at <root>/dev/pman for development
# hosts. The logic is a library of its own, for its tests.
add_library(hx700_pman_sim STATIC ${CMAKE_CURRENT_LIST_DIR}/pman_sim/power_manager_sim.cpp)
target_link_libraries(hx700_pman_sim PUBLIC hx700_pman_protocol hx700_os)

add_executable(pman_sim ${CMAKE_CURRENT_LIST_DIR}/pman_sim/main.cpp)
target_link_libraries(pman_sim PRIVATE hx700_pman_sim hx700_sim_support hx700_os hx700_tool_except)
