# n2kdump: watch the CAN hub's traffic as decoded NMEA 2000 messages.
add_library(hx700_n2k_decode STATIC ${CMAKE_CURRENT_LIST_DIR}/n2kdump/n2k_decode.cpp)
# The PGNs and the NAME's fields as the stack defines them.
target_link_libraries(hx700_n2k_decode PUBLIC hx700_n2k_name)
add_executable(n2kdump ${CMAKE_CURRENT_LIST_DIR}/n2kdump/main.cpp)
target_link_libraries(n2kdump PRIVATE hx700_n2k_decode hx700_candump hx700_can hx700_os)
