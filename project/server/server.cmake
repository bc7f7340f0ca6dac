# The protocol server base, the server's concrete class and the program.
add_library(hx700_tov_server STATIC ${CMAKE_CURRENT_LIST_DIR}/tov_server.cpp)
target_link_libraries(hx700_tov_server PUBLIC hx700_protocol hx700_os)

add_library(hx700_server_core STATIC ${CMAKE_CURRENT_LIST_DIR}/hx700_server.cpp
  ${CMAKE_CURRENT_LIST_DIR}/app_controller.cpp)
target_link_libraries(hx700_server_core PUBLIC hx700_tov_server hx700_app_model hx700_source_controller
  hx700_menu_controller hx700_audio_controller hx700_audio_driver hx700_power hx700_mount_message
  hx700_ipod hx700_drivers hx700_config hx700_menu hx700_base hx700_os)

# The bus transport comes from lib/linux.
if(TARGET hx700_linux)
  add_executable(hx700_server ${CMAKE_CURRENT_LIST_DIR}/main.cpp ${CMAKE_CURRENT_LIST_DIR}/except.cpp)
  target_link_libraries(hx700_server PRIVATE hx700_server_core hx700_linux hx700_udp hx700_drivers hx700_config hx700_os Threads::Threads)
endif()

# The media-mount daemon's messages (pure: also the fuzz target's).
add_library(hx700_mount_message STATIC ${CMAKE_CURRENT_LIST_DIR}/mount_message.cpp)
target_link_libraries(hx700_mount_message PUBLIC hx700_os)
