# talvik_interface, the NMEA 2000 gateway.
add_library(hx700_talvik STATIC ${CMAKE_CURRENT_LIST_DIR}/serial_text.cpp)

add_executable(talvik_interface ${CMAKE_CURRENT_LIST_DIR}/main.cpp ${CMAKE_CURRENT_LIST_DIR}/except.cpp)
target_link_libraries(talvik_interface PRIVATE
  hx700_talvik hx700_n2k_transport hx700_kvcan hx700_linux hx700_drivers hx700_config hx700_menu hx700_base
  hx700_os Threads::Threads)
