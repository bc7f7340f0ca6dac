# The last-song walk over a small tree of real folders.
hx700_add_fuzzer(last_song LIBS hx700_media)
