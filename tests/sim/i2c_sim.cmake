# The simulated audio processors, served on a thread of the test.
add_library(hx700_i2c_sim_fixture STATIC ${CMAKE_CURRENT_LIST_DIR}/i2c_sim_fixture.cpp)
target_link_libraries(hx700_i2c_sim_fixture PUBLIC hx700_i2c_sim hx700_test_support GTest::gtest Threads::Threads)

hx700_add_test(sim_i2c_sim_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/i2c_sim_test.cpp
  LIBS hx700_i2c_sim_fixture hx700_audio_driver)
hx700_add_test(sim_i2c_sim_program_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/i2c_sim_program_test.cpp
  LIBS hx700_audio_driver NATIVE_ONLY)
