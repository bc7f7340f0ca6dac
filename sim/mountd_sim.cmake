# mountd_sim: the host's stand-in for the media-mount daemon at the other end
# of the server's named pipes.
add_library(hx700_mount_daemon STATIC ${CMAKE_CURRENT_LIST_DIR}/mountd_sim/mount_daemon.cpp)
target_link_libraries(hx700_mount_daemon PUBLIC hx700_os hx700_protocol)

add_executable(mountd_sim ${CMAKE_CURRENT_LIST_DIR}/mountd_sim/main.cpp)
target_link_libraries(mountd_sim PRIVATE hx700_mount_daemon hx700_linux hx700_os hx700_tool_except Threads::Threads)
