# The simulated audio processor's register logic and control commands.
hx700_add_fuzzer(i2c_sim LIBS hx700_i2c_sim)
