# The satellite radio controller over the module's driver.
add_library(hx700_sirius_controller STATIC ${CMAKE_CURRENT_LIST_DIR}/sirius_controller.cpp)
target_link_libraries(hx700_sirius_controller PUBLIC hx700_sirius_driver hx700_base hx700_os)
# The application controller creates it and the server reports it.
target_link_libraries(hx700_server_core PUBLIC hx700_sirius_controller)
