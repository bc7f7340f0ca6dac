# Report streams through the reassembly into the iPod's state machine and
# its lingo handlers.
hx700_add_fuzzer(ipod_lingoes LIBS hx700_ipod)
