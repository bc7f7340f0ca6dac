# The iPod's accessory link: report descriptor, reassembly, the transport
# over a socket pair.
hx700_add_test(ipod_link_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ipod_link_test.cpp
  LIBS hx700_ipod_link)
hx700_add_test(bmp_linux_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/bmp_linux_test.cpp LIBS hx700_ipod_link)
