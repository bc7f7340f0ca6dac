# The unit's settings stores and its serial ports. The record layout is a
# library of its own, for the tools and the fuzz target.
add_library(hx700_settings_file STATIC ${CMAKE_CURRENT_LIST_DIR}/settings_file.cpp)

add_library(hx700_drivers STATIC
  ${CMAKE_CURRENT_LIST_DIR}/hx700_storage_driver.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hx700_serial_driver.cpp)
target_link_libraries(hx700_drivers PUBLIC hx700_settings_file hx700_base hx700_os)
