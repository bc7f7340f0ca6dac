# The protocol decoder as clients meet outside packets, and tovctl's descriptions.
hx700_add_fuzzer(tov_decode LIBS hx700_tovctl_text hx700_protocol hx700_os)
