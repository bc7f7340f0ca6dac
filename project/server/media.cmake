# USB media: the removable media model and its ID3 reader, the MP3 player and
# the master media controller; the firmware update controller.
add_library(hx700_media STATIC
  ${CMAKE_CURRENT_LIST_DIR}/id3_tag.cpp
  ${CMAKE_CURRENT_LIST_DIR}/linux_file_struct_element.cpp
  ${CMAKE_CURRENT_LIST_DIR}/linux_removable_media_model.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mpg321_output_parser.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mp3_controller.cpp
  ${CMAKE_CURRENT_LIST_DIR}/played_list.cpp
  ${CMAKE_CURRENT_LIST_DIR}/master_media_controller.cpp
  ${CMAKE_CURRENT_LIST_DIR}/update_controller.cpp)
target_link_libraries(hx700_media PUBLIC hx700_menu hx700_base hx700_os)
