# Record texts and counts from the iPod into the browse model's names.
hx700_add_fuzzer(ipod_model LIBS hx700_ipod_model)
