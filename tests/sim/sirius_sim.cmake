# sirius_sim's lineup file and answers.
hx700_add_test(sim_sirius_sim_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/sirius_sim_test.cpp LIBS hx700_sirius_sim)
