# The tuner controller, its channel plans and its alignment arithmetic.
hx700_add_test(tuner_controller_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/tuner_controller_test.cpp
  LIBS hx700_tuner_controller hx700_tuner_blocks)
hx700_add_test(tuner_plans_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/tuner_plans_test.cpp
  LIBS hx700_tuner_controller)
