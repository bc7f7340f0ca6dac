# The iPod: its controller, state machine and lingo handlers over the
# accessory link.
add_library(hx700_ipod STATIC
  ${CMAKE_CURRENT_LIST_DIR}/ipod_state_machine.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ipods_controller.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lingo_extended.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lingo_general.cpp)
target_link_libraries(hx700_ipod PUBLIC hx700_ipod_link hx700_base hx700_os)
