# The power manager stand-in's request handler and the driver side's answer decoder.
hx700_add_fuzzer(pman LIBS hx700_pman_sim hx700_pman_protocol)
