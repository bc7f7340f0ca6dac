# The audio controller: zones, tone, subwoofer and mute over the audio driver.
add_library(hx700_audio_controller STATIC ${CMAKE_CURRENT_LIST_DIR}/audio_controller.cpp)
target_link_libraries(hx700_audio_controller PUBLIC hx700_menu hx700_base hx700_os)
