# Linux implementations of the transports: the packet bus and the named-pipe link.
add_library(hx700_linux STATIC
  tovbus_linux_transport.cpp
  pipe_frame.cpp
  pipe_linux_transport.cpp)
target_link_libraries(hx700_linux PUBLIC hx700_os)
