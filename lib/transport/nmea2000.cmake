# The NMEA 2000 transport (over the network stack; programs also link the CAN
# layer hx700_kvcan) and the gateway's bridge between two transports.
add_library(hx700_n2k_transport STATIC
  ${CMAKE_CURRENT_LIST_DIR}/nmea2000_transport.cpp
  ${CMAKE_CURRENT_LIST_DIR}/iface_transport.cpp)
target_link_libraries(hx700_n2k_transport PUBLIC hx700_n2k hx700_os)
