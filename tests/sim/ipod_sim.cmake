# The simulated iPod's checks of what the unit writes, and its report forms.
hx700_add_test(sim_ipod_sim_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ipod_sim_test.cpp
  LIBS hx700_ipod_sim hx700_ipod_link)
