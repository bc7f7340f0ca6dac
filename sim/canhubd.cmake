# canhubd: the host's stand-in for the SocketCAN interface "can0".
add_executable(canhubd ${CMAKE_CURRENT_LIST_DIR}/canhubd/main.cpp ${CMAKE_CURRENT_LIST_DIR}/canhubd/canhub.cpp)
target_link_libraries(canhubd PRIVATE hx700_candump hx700_can hx700_sim_support hx700_os)
