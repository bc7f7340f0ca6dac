# The iPod's state machine and general lingo against the simulated iPod.
hx700_add_test(ipod_identification_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ipod_identification_test.cpp
  LIBS hx700_ipod NATIVE_ONLY)
add_dependencies(ipod_identification_test ipod_sim)
hx700_add_test(lingo_general_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/lingo_general_test.cpp
  LIBS hx700_ipod)
hx700_add_test(lingo_extended_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/lingo_extended_test.cpp
  LIBS hx700_ipod)
hx700_add_test(ipods_controller_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ipods_controller_test.cpp
  LIBS hx700_ipod)
# The server program with a docked simulated iPod, end to end.
hx700_add_test(server_ipod_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/server_ipod_test.cpp
  LIBS hx700_server_test_support NATIVE_ONLY)
add_dependencies(server_ipod_test hx700_server tovbusd mountd_sim i2c_sim ipod_sim)
