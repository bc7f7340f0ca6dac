# The wired-remote client: server packets and remote frames through the
# client's dispatch into the root view with its screens.
hx700_add_fuzzer(remote_dispatch LIBS hx700_remote)
target_compile_definitions(fuzz_remote_dispatch PRIVATE HX700_DATA_DIR="${CMAKE_SOURCE_DIR}/data")
