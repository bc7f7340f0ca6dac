# tovctl: send requests and watch server messages on the packet bus.
add_library(hx700_tovctl_text STATIC ${CMAKE_CURRENT_LIST_DIR}/tovctl/tovctl_text.cpp ${CMAKE_CURRENT_LIST_DIR}/tovctl/menu_session.cpp)
target_link_libraries(hx700_tovctl_text PUBLIC hx700_protocol)

if(TARGET hx700_linux)
  add_executable(tovctl ${CMAKE_CURRENT_LIST_DIR}/tovctl/main.cpp)
  target_link_libraries(tovctl PRIVATE hx700_tovctl_text hx700_linux hx700_os hx700_tool_except Threads::Threads)
endif()
