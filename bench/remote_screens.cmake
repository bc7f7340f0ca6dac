# The wired remote's menu: a key to the redrawn line, for an item the
# client answers itself and for one the server answers.
if(TARGET hx700_test_support)
  add_executable(remote_menu_bench ${CMAKE_CURRENT_SOURCE_DIR}/remote_menu.cpp)
  target_link_libraries(remote_menu_bench PRIVATE hx700_remote hx700_drivers hx700_test_support
    hx700_test_except Threads::Threads)
  target_compile_definitions(remote_menu_bench PRIVATE HX700_DEFAULT_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
endif()
