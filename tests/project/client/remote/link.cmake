hx700_add_test(remote_link_test SOURCES remote_frame_test.cpp comm_engine_test.cpp LIBS hx700_remote)
# Forks children that start threads: a program of its own, without the
# threads the link tests leave behind.
hx700_add_test(remote_link_fatal_test SOURCES comm_engine_fatal_test.cpp LIBS hx700_remote)
