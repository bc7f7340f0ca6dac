# The satellite link, its messages and the driver against sirius_sim.
hx700_add_test(sirius_link_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/sirius_link_test.cpp
  LIBS hx700_sirius_link)
hx700_add_test(sirius_messages_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/sirius_messages_test.cpp
  LIBS hx700_sirius_link)
