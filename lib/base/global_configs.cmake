# Configuration parameters by name, over a configuration model.
add_library(hx700_config STATIC ${CMAKE_CURRENT_LIST_DIR}/global_configs.cpp)
target_link_libraries(hx700_config PUBLIC hx700_menu hx700_os)
