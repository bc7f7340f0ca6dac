# The update search over arbitrary folder names under /media.
hx700_add_fuzzer(update_search LIBS hx700_media)
