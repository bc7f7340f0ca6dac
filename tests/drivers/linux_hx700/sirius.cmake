# The satellite link, its messages and the driver against sirius_sim.
hx700_add_test(sirius_link_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/sirius_link_test.cpp
  LIBS hx700_sirius_link)
hx700_add_test(sirius_messages_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/sirius_messages_test.cpp
  LIBS hx700_sirius_link)
add_library(hx700_sirius_sim_process STATIC ${CMAKE_CURRENT_LIST_DIR}/sirius_sim_process.cpp)
target_link_libraries(hx700_sirius_sim_process PUBLIC hx700_test_support)
hx700_add_test(sirius_driver_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/sirius_driver_test.cpp
  LIBS hx700_sirius_driver hx700_drivers hx700_sirius_sim_process NATIVE_ONLY)
add_dependencies(sirius_driver_test sirius_sim)
