hx700_add_test(audio_driver_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/audio_driver_test.cpp
  LIBS hx700_audio_driver hx700_i2c_sim_fixture)
