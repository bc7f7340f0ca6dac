# Frame streams into the NMEA 2000 stack's receive path (on the tests' fake CAN layer).
hx700_add_fuzzer(n2k_stack LIBS hx700_n2k hx700_fake_kvcan hx700_os)
