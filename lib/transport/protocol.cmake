# The control protocol's message catalogue, shared by every program and tool.
add_library(hx700_protocol STATIC ${CMAKE_CURRENT_LIST_DIR}/tov_messages.cpp)
