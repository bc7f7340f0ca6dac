# The UDP transport between head units.
add_library(hx700_udp STATIC ${CMAKE_CURRENT_LIST_DIR}/udp_linux_transport.cpp)
target_link_libraries(hx700_udp PUBLIC hx700_os)
