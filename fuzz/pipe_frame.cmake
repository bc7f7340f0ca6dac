# The byte-wise receiver of the media-mount pipe frames.
hx700_add_fuzzer(pipe_frame LIBS hx700_linux)
