# ipod_sim: the simulated iPod at <root>/dev/hidraw0 for development hosts.
# The logic is a library of its own, for its tests.
add_library(hx700_ipod_sim STATIC
  ${CMAKE_CURRENT_LIST_DIR}/ipod_sim/iap_codec.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ipod_sim/ipod_sim.cpp)
target_link_libraries(hx700_ipod_sim PUBLIC hx700_os)

add_executable(ipod_sim ${CMAKE_CURRENT_LIST_DIR}/ipod_sim/main.cpp)
target_link_libraries(ipod_sim PRIVATE hx700_ipod_sim hx700_os hx700_tool_except)
