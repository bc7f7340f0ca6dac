# The tuner: the kernel interface's blocks (shared with the simulated tuner,
# the tests and the fuzz target), the device seam and the driver.
add_library(hx700_tuner_blocks STATIC ${CMAKE_CURRENT_LIST_DIR}/tuner_blocks.cpp)
target_link_libraries(hx700_tuner_blocks PUBLIC hx700_base)

add_library(hx700_tuner_driver STATIC
  ${CMAKE_CURRENT_LIST_DIR}/tuner_device.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hx700_tuner_driver.cpp)
target_link_libraries(hx700_tuner_driver PUBLIC hx700_tuner_blocks hx700_base hx700_os)
