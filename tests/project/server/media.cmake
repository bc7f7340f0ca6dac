# USB media: ID3 reader, removable media model, MP3 player, master media
# controller, firmware update controller.
hx700_add_test(media_id3_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/id3_tag_test.cpp LIBS hx700_media)
hx700_add_test(media_model_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_model_test.cpp LIBS hx700_media)
hx700_add_test(media_mpg321_output_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/mpg321_output_test.cpp LIBS hx700_media)
# Starts decoder processes: the stand-in of sim/ and Debian's mpg321.
hx700_add_test(media_mp3_player_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/mp3_player_test.cpp
  ${CMAKE_SOURCE_DIR}/sim/mpg321_fake/fake_decoder.cpp LIBS hx700_media NATIVE_ONLY)
add_dependencies(media_mp3_player_test mpg321_fake)
hx700_add_test(media_master_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/master_media_test.cpp LIBS hx700_media)
hx700_add_test(media_update_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/update_controller_test.cpp LIBS hx700_media
  NATIVE_ONLY)
# The simulated unit end to end: unit.sh, the stand-ins, the server, mpg321.
hx700_add_test(media_unit_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_unit_test.cpp NATIVE_ONLY TIMEOUT 120)
add_dependencies(media_unit_test hx700_server tovbusd tovctl mountd_sim i2c_sim mpg321_fake)
