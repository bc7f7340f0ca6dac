# candump log lines through the reader and n2kdump's decoder.
hx700_add_fuzzer(candump_reader LIBS hx700_candump hx700_n2k_decode hx700_os)
