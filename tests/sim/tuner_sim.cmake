# The simulated tuner's chip logic.
hx700_add_test(tuner_chip_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/tuner_chip_test.cpp LIBS hx700_tuner_sim)
