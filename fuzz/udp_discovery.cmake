# Discovery datagrams of any content: the probe test and the answer's text.
hx700_add_fuzzer(udp_discovery LIBS hx700_udp)
