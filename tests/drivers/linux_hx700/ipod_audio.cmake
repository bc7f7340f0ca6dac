# The iPod's digital audio: resampler, ring, stream threads on scripted and
# real ALSA, lingo 0x0A.
hx700_add_test(ipod_resampler_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ipod_resampler_test.cpp
  LIBS hx700_ipod_audio)
