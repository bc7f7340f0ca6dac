# The whole server's request handling over the real controllers, on a root
# laid out from data/.
if(TARGET hx700_server_core AND TARGET hx700_test_support)
  hx700_add_fuzzer(server_requests LIBS hx700_server_core hx700_test_support)
  target_compile_definitions(fuzz_server_requests PRIVATE HX700_FUZZ_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
endif()
