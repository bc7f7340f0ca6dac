# The CAN controller driver and the host's CAN hub endpoint.
add_library(hx700_can STATIC
  ${CMAKE_CURRENT_LIST_DIR}/hx700_can_driver.cpp
  ${CMAKE_CURRENT_LIST_DIR}/can_hub.cpp)
target_link_libraries(hx700_can PUBLIC hx700_os)
