# The iPod's digital audio: the USB card captured through ALSA into a ring,
# resampled and played on the unit's own card; lingo 0x0A of the iPod link.
find_package(ALSA REQUIRED)
add_library(hx700_ipod_audio STATIC
  ${CMAKE_CURRENT_LIST_DIR}/ipod_resampler.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ipod_audio_ring.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ipod_alsa_pcm.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ipod_audio_linux.cpp)
target_link_libraries(hx700_ipod_audio PUBLIC hx700_base hx700_os ALSA::ALSA)
add_library(hx700_ipod_lingo_audio STATIC ${CMAKE_CURRENT_LIST_DIR}/lingo_digital_audio.cpp)
target_link_libraries(hx700_ipod_lingo_audio PUBLIC hx700_base hx700_os)
