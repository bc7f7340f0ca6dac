# The iPod's digital audio: resampler, ring, stream threads on scripted and
# real ALSA, lingo 0x0A.
hx700_add_test(ipod_resampler_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ipod_resampler_test.cpp
  LIBS hx700_ipod_audio)
hx700_add_test(ipod_audio_linux_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ipod_audio_linux_test.cpp
  LIBS hx700_ipod_audio)
# libasound's file plugin in the server's HOME of a host (the host's ALSA
# configuration).
hx700_add_test(ipod_audio_alsa_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ipod_audio_alsa_test.cpp
  LIBS hx700_ipod_audio NATIVE_ONLY)
hx700_add_test(lingo_digital_audio_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/lingo_digital_audio_test.cpp
  LIBS hx700_ipod_lingo_audio)
