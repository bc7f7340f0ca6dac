# Tuner status blocks, RDS blocks and alignment measurements through the
# decoders and into the tuner controller.
hx700_add_fuzzer(tuner LIBS hx700_tuner_controller hx700_tuner_blocks hx700_test_support)
