# The media-mount daemon's messages.
hx700_add_test(mount_message_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/mount_message_test.cpp LIBS hx700_mount_message)
