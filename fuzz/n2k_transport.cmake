# Frame streams into the NMEA 2000 transport's request handling (on the tests' fake CAN layer).
hx700_add_fuzzer(n2k_transport LIBS hx700_n2k_transport hx700_fake_kvcan hx700_os)
