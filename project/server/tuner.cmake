# The tuner controller: AM, FM and marine VHF sources, channel plans and the
# factory alignment.
add_library(hx700_tuner_controller STATIC
  ${CMAKE_CURRENT_LIST_DIR}/marine_channels.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tuner_alignment.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tuner_controller.cpp)
target_link_libraries(hx700_tuner_controller PUBLIC hx700_menu hx700_base hx700_os)
# The alignment words must come out the same on the unit and on a host: no
# fused multiply-add.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/tuner_alignment.cpp PROPERTIES COMPILE_OPTIONS -ffp-contract=off)

# The server's tuner requests, the application controller's tuner steps.
if(TARGET hx700_server_core)
  target_link_libraries(hx700_server_core PUBLIC hx700_tuner_controller hx700_tuner_driver)
endif()
