# The unit's settings stores and its serial ports.
add_library(hx700_drivers STATIC
  ${CMAKE_CURRENT_LIST_DIR}/settings_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hx700_storage_driver.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hx700_serial_driver.cpp)
target_link_libraries(hx700_drivers PUBLIC hx700_base hx700_os)
