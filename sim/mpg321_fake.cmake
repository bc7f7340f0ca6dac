# A pacing stand-in for the decoder mpg321, built as "fake_bin/mpg321" so that
# a test or a person puts that folder first in PATH.
add_executable(mpg321_fake ${CMAKE_CURRENT_LIST_DIR}/mpg321_fake/main.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mpg321_fake/fake_decoder.cpp)
set_target_properties(mpg321_fake PROPERTIES OUTPUT_NAME mpg321
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/sim/fake_bin)
