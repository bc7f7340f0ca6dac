# tovbusd: the user-space packet bus at <root>/dev/tovbus for development hosts.
add_executable(tovbusd tovbusd/main.cpp tovbusd/bus.cpp)
target_link_libraries(tovbusd PRIVATE hx700_sim_support hx700_os)
