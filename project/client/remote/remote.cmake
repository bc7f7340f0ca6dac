# hx700_remote_client, the wired-remote client. Its logic is a library, so
# that the tests, the fuzz targets and the benchmarks use the same code.
add_library(hx700_remote STATIC
  ${CMAKE_CURRENT_LIST_DIR}/remote_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/locale_manager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/remote_frame.cpp
  ${CMAKE_CURRENT_LIST_DIR}/receive_gate.cpp
  ${CMAKE_CURRENT_LIST_DIR}/comm_engine.cpp
  ${CMAKE_CURRENT_LIST_DIR}/remote_comm_engine.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tov_client.cpp
  ${CMAKE_CURRENT_LIST_DIR}/remote_view.cpp
  ${CMAKE_CURRENT_LIST_DIR}/remote_screens.cpp
  ${CMAKE_CURRENT_LIST_DIR}/app_remote_view.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kp350_client.cpp)
target_link_libraries(hx700_remote PUBLIC hx700_drivers hx700_protocol hx700_menu hx700_base hx700_os)

add_executable(hx700_remote_client ${CMAKE_CURRENT_LIST_DIR}/main.cpp ${CMAKE_CURRENT_LIST_DIR}/except.cpp)
target_link_libraries(hx700_remote_client PRIVATE
  hx700_remote hx700_linux hx700_config hx700_drivers hx700_menu hx700_base hx700_os Threads::Threads)
