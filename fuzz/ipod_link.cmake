# The iPod link's parsers: the report descriptor, and report streams through
# the reassembly into whole packets.
hx700_add_fuzzer(ipod_link LIBS hx700_ipod_link)
