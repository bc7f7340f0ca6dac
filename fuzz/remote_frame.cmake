# The wired-remote client: byte streams into the remote line's frame receiver.
hx700_add_fuzzer(remote_frame LIBS hx700_remote)
