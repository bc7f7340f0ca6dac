# Settings store files of any content, through the decoder and the store driver.
hx700_add_fuzzer(settings_file LIBS hx700_drivers)
