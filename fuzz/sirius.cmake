# Bytes from the satellite module's line through the link and the message
# decoders.
hx700_add_fuzzer(sirius LIBS hx700_sirius_link)
