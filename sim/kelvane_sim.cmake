# kelvane_sim: the sharing program's stand-in, a bridge between the network's
# sharing transport and the unit's bus.
add_library(hx700_kelvane_relay STATIC ${CMAKE_CURRENT_LIST_DIR}/kelvane_sim/kelvane_relay.cpp)
target_link_libraries(hx700_kelvane_relay PUBLIC Threads::Threads)

add_executable(kelvane_sim ${CMAKE_CURRENT_LIST_DIR}/kelvane_sim/main.cpp)
target_link_libraries(kelvane_sim PRIVATE hx700_kelvane_relay hx700_udp hx700_linux hx700_os hx700_tool_except
  Threads::Threads)
