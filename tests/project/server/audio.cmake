# The audio controller over the driver on the simulated chips.
hx700_add_test(audio_controller_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/audio_controller_test.cpp
  LIBS hx700_audio_controller hx700_audio_driver hx700_i2c_sim_fixture hx700_menu)
