# Lingo 0x0A packets from the iPod.
hx700_add_fuzzer(ipod_audio LIBS hx700_ipod_lingo_audio)
