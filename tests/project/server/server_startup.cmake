# The server program's start-up on a root: progress lines, children, the
# watchdog, the configuration switches.
add_library(hx700_watchdog_spy MODULE ${CMAKE_CURRENT_LIST_DIR}/watchdog_spy.cpp)
target_link_libraries(hx700_watchdog_spy PRIVATE ${CMAKE_DL_LIBS})
hx700_add_test(server_startup_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/server_startup_test.cpp
  LIBS hx700_mountd_fixture NATIVE_ONLY)
add_dependencies(server_startup_test hx700_server tovbusd mountd_sim hx700_watchdog_spy)
target_compile_definitions(server_startup_test PRIVATE
  HX700_WATCHDOG_SPY_LIB="$<TARGET_FILE:hx700_watchdog_spy>")
