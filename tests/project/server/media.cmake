# USB media: ID3 reader, removable media model, MP3 player, master media
# controller, firmware update controller.
hx700_add_test(media_id3_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/id3_tag_test.cpp LIBS hx700_media)
hx700_add_test(media_model_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_model_test.cpp LIBS hx700_media)
