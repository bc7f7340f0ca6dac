# The decoder's progress output, with the path the decoder echoes.
hx700_add_fuzzer(mpg321_output LIBS hx700_media)
