# The application model: the server settings store, the model files of the
# edition, the satellite module's port and the flush timer.
add_library(hx700_app_model STATIC
  ${CMAKE_CURRENT_LIST_DIR}/placeholder_source_model.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hx700_app_model.cpp)
target_link_libraries(hx700_app_model PUBLIC hx700_media hx700_menu hx700_drivers hx700_base hx700_os)

# The source list and the current source.
add_library(hx700_source_controller STATIC ${CMAKE_CURRENT_LIST_DIR}/source_controller.cpp)
target_link_libraries(hx700_source_controller PUBLIC hx700_menu hx700_base hx700_os)

# The shared menu cursor and its quick search.
add_library(hx700_menu_controller STATIC ${CMAKE_CURRENT_LIST_DIR}/menu_controller.cpp)
target_link_libraries(hx700_menu_controller PUBLIC hx700_source_controller hx700_base hx700_menu hx700_os)
