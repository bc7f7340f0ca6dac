# The wired-remote client started by the real server, the remotes played by
# remote_sim, requests sent with tovctl.
hx700_add_test(remote_unit_e2e_test SOURCES unit_e2e_test.cpp LIBS hx700_drivers hx700_menu hx700_mountd_fixture NATIVE_ONLY TIMEOUT 120)
add_dependencies(remote_unit_e2e_test hx700_remote_client hx700_server remote_sim tovbusd tovctl mountd_sim pman_sim i2c_sim)
