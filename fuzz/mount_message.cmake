# The media-mount daemon's text messages as the server's mount task reads them.
hx700_add_fuzzer(mount_message LIBS hx700_mount_message)
