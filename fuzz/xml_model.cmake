# Model files of any content through the model loader (over a settings store in memory).
hx700_add_fuzzer(xml_model LIBS hx700_menu hx700_base)
