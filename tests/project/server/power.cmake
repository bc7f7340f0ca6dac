# The power controller against pman_sim as a process.
hx700_add_test(power_controller_test SOURCES power_controller_test.cpp
  LIBS hx700_power NATIVE_ONLY)
add_dependencies(power_controller_test pman_sim)
set_property(TEST power_controller_test APPEND PROPERTY ENVIRONMENT
  "TSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/power.tsan.supp")
