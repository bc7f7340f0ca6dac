# hx700-media: list a folder of the removable media as the USB menu shows it.
add_executable(hx700-media ${CMAKE_CURRENT_LIST_DIR}/hx700-media/main.cpp)
target_link_libraries(hx700-media PRIVATE hx700_media hx700_tool_except)
