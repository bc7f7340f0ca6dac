# The iPod's accessory link: report descriptor, packet reassembly and the
# hidraw transport (or its host stand-in's socket); the logo bitmaps.
add_library(hx700_ipod_link STATIC
  ${CMAKE_CURRENT_LIST_DIR}/bmp_linux.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hid_report_table.cpp
  ${CMAKE_CURRENT_LIST_DIR}/iap_reassembly.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ipod_usb_linux.cpp)
target_link_libraries(hx700_ipod_link PUBLIC hx700_os)
