# i2c_sim: the host's stand-in for the audio processors on "/dev/i2c-0" and
# "/dev/i2c-1". The chip and server logic is a library of its own, for tests
# that run it in-process.
add_library(hx700_i2c_sim STATIC
  ${CMAKE_CURRENT_LIST_DIR}/i2c_sim/i2c_bus.cpp
  ${CMAKE_CURRENT_LIST_DIR}/i2c_sim/i2c_sim.cpp)
target_link_libraries(hx700_i2c_sim PUBLIC hx700_os)
add_executable(i2c_sim ${CMAKE_CURRENT_LIST_DIR}/i2c_sim/main.cpp)
target_link_libraries(i2c_sim PRIVATE hx700_i2c_sim hx700_os)
