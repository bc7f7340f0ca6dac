# hx700-audio with the i2c_sim program on fresh roots.
hx700_add_test(audio_tool_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/hx700-audio/audio_tool_test.cpp
  LIBS hx700_i2c_sim_fixture NATIVE_ONLY)
