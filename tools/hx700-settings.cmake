# hx700-settings: print the records of a settings store file.
add_executable(hx700-settings ${CMAKE_CURRENT_LIST_DIR}/hx700-settings/main.cpp)
target_link_libraries(hx700-settings PRIVATE hx700_settings_file)
