# The ID3 reader over any file contents.
hx700_add_fuzzer(id3_tag LIBS hx700_media)
