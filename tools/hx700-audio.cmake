# hx700-audio: the server's audio path (configuration, application model,
# audio driver and controller) as a program, one operation per argument.
add_executable(hx700-audio ${CMAKE_CURRENT_LIST_DIR}/hx700-audio/main.cpp
  ${PROJECT_SOURCE_DIR}/project/server/except.cpp)
target_link_libraries(hx700-audio PRIVATE hx700_audio_controller hx700_app_model hx700_audio_driver
  hx700_config hx700_drivers hx700_menu hx700_base hx700_os Threads::Threads)
