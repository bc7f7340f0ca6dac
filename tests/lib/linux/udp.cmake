# Two units in network namespaces of their own; needs root and iproute2.
hx700_add_test(udp_transport_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/udp_transport_test.cpp
  LIBS hx700_udp NATIVE_ONLY)
