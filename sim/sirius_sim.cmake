# sirius_sim: the satellite radio module on a pty at <root>/dev/ttyAMA2.
add_library(hx700_sirius_sim STATIC ${CMAKE_CURRENT_LIST_DIR}/sirius_sim/sirius_sim.cpp)
target_link_libraries(hx700_sirius_sim PUBLIC hx700_sim_support)
add_executable(sirius_sim ${CMAKE_CURRENT_LIST_DIR}/sirius_sim/main.cpp)
target_compile_definitions(sirius_sim PRIVATE SIRIUS_SIM_LINEUP="${CMAKE_CURRENT_LIST_DIR}/sirius_sim/lineup.txt")
target_link_libraries(sirius_sim PRIVATE hx700_sirius_sim hx700_os)
