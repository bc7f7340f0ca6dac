# The server's request dispatcher and relay dispatcher, with recording handlers.
hx700_add_fuzzer(tov_dispatch LIBS hx700_tov_server)
