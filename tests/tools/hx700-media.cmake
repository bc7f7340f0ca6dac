hx700_add_test(media_tool_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/hx700-media/media_tool_test.cpp NATIVE_ONLY)
add_dependencies(media_tool_test hx700-media)
