# The iPod logo loader's header checks on any file.
hx700_add_fuzzer(ipod_bmp LIBS hx700_ipod_link)
