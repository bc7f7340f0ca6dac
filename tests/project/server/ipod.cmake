# The iPod's state machine and general lingo against the simulated iPod.
hx700_add_test(ipod_identification_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ipod_identification_test.cpp
  LIBS hx700_ipod NATIVE_ONLY)
add_dependencies(ipod_identification_test ipod_sim)
hx700_add_test(lingo_general_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/lingo_general_test.cpp
  LIBS hx700_ipod)
hx700_add_test(lingo_extended_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/lingo_extended_test.cpp
  LIBS hx700_ipod)
