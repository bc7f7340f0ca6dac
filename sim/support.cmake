# Pieces shared by the stand-ins: socket addresses, the listening socket
# renamed into place, the descriptor of the stop signals, control values.
add_library(hx700_sim_support STATIC ${CMAKE_CURRENT_LIST_DIR}/support/listen_socket.cpp
  ${CMAKE_CURRENT_LIST_DIR}/support/stop_signals.cpp ${CMAKE_CURRENT_LIST_DIR}/support/ctl_values.cpp)
