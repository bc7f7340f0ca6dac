# USB media: the ID3 reader over any file contents.
hx700_add_fuzzer(id3_tag LIBS hx700_media)
# The decoder's progress output, with the path the decoder echoes.
hx700_add_fuzzer(mpg321_output LIBS hx700_media)
