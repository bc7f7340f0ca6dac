# The wired-remote client: byte streams into the remote line's frame
# receiver, and server packets and remote frames through the client's
# dispatch into the root view with its screens.
hx700_add_fuzzer(remote_frame LIBS hx700_remote)
hx700_add_fuzzer(remote_dispatch LIBS hx700_remote)
target_compile_definitions(fuzz_remote_dispatch PRIVATE HX700_DATA_DIR="${CMAKE_SOURCE_DIR}/data")
