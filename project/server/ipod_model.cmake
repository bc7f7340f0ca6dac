# The iPod's music database as a browse model.
add_library(hx700_ipod_model STATIC ${CMAKE_CURRENT_LIST_DIR}/ipod_model.cpp)
target_link_libraries(hx700_ipod_model PUBLIC hx700_menu hx700_os)
