# The iPod's digital audio: the USB card captured through ALSA into a ring,
# resampled and played on the unit's own card; lingo 0x0A of the iPod link.
add_library(hx700_ipod_audio STATIC
  ${CMAKE_CURRENT_LIST_DIR}/ipod_resampler.cpp)
target_link_libraries(hx700_ipod_audio PUBLIC hx700_base hx700_os)
