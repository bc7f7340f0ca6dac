# Pieces shared by the stand-ins: socket addresses and the listening socket
# renamed into place.
add_library(hx700_sim_support STATIC ${CMAKE_CURRENT_LIST_DIR}/support/listen_socket.cpp)
