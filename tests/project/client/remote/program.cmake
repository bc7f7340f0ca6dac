# hx700_remote_client as a program: against tovbusd with a scripted server
# and against remote_sim.
hx700_add_test(remote_program_test SOURCES program_test.cpp LIBS hx700_drivers NATIVE_ONLY)
add_dependencies(remote_program_test hx700_remote_client remote_sim tovbusd)
