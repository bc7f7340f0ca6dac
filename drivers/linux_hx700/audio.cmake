# The audio processors on the i2c-dev buses (or the simulated chip's sockets).
add_library(hx700_audio_driver STATIC
  ${CMAKE_CURRENT_LIST_DIR}/i2c_dev.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hx700_audio_driver.cpp)
target_link_libraries(hx700_audio_driver PUBLIC hx700_base hx700_os)
