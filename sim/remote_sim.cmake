# remote_sim: the wired remotes on a pty at <root>/dev/ttyAMA0.
add_library(hx700_remote_sim STATIC ${CMAKE_CURRENT_LIST_DIR}/remote_sim/remote_sim.cpp)
target_link_libraries(hx700_remote_sim PUBLIC hx700_remote hx700_sim_support)
add_executable(remote_sim ${CMAKE_CURRENT_LIST_DIR}/remote_sim/main.cpp)
target_link_libraries(remote_sim PRIVATE hx700_remote_sim hx700_os)
