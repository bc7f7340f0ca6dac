# The power manager device "/dev/pman": the real driver's ioctls and reads,
# or its host stand-in's socket.
add_library(hx700_pman_device STATIC ${CMAKE_CURRENT_LIST_DIR}/pman_device.cpp)
target_link_libraries(hx700_pman_device PUBLIC hx700_pman_protocol hx700_os)
