# The wired remote's screens: item texts through the UTF-8 conversion, and
# menu notifications, keys and timers through the menu engine into the
# screens on the shipped models.
hx700_add_fuzzer(remote_screens LIBS hx700_remote)
target_compile_definitions(fuzz_remote_screens PRIVATE HX700_DATA_DIR="${CMAKE_SOURCE_DIR}/data")
