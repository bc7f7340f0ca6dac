# The satellite radio module: the link layer and the messages (pure, shared
# with sirius_sim, the tests and the fuzz target) and the driver with its
# three threads over the serial port "sirius_comm_port".
add_library(hx700_sirius_link STATIC
  ${CMAKE_CURRENT_LIST_DIR}/sirius_link.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sirius_messages.cpp)
target_link_libraries(hx700_sirius_link PUBLIC hx700_base hx700_os)

add_library(hx700_sirius_driver STATIC ${CMAKE_CURRENT_LIST_DIR}/sirius_driver.cpp)
target_link_libraries(hx700_sirius_driver PUBLIC hx700_sirius_link hx700_base hx700_os)
