# The platform bases above os/: timers, events and the controller update
# queue, devices and the device registry.
add_library(hx700_base STATIC
  ${CMAKE_CURRENT_LIST_DIR}/device.cpp
  ${CMAKE_CURRENT_LIST_DIR}/device_manager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/timer_queue.cpp
  ${CMAKE_CURRENT_LIST_DIR}/timed_callback_manager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/timer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/controller.cpp)
target_link_libraries(hx700_base PUBLIC hx700_os)
