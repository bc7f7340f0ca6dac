# The wired remote's screens and its menu engine, in the client library.
target_sources(hx700_remote PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/remote_menu_interface.cpp
  ${CMAKE_CURRENT_LIST_DIR}/settings_screens.cpp
  ${CMAKE_CURRENT_LIST_DIR}/source_screens.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sirius_screens.cpp)
