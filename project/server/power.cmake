# The power controller over the power manager "/dev/pman".
add_library(hx700_power STATIC ${CMAKE_CURRENT_LIST_DIR}/hx700_power_controller.cpp)
target_link_libraries(hx700_power PUBLIC hx700_pman_device hx700_pman_protocol hx700_base hx700_menu hx700_os)
