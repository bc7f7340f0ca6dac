# Round trip of a request over the packet bus stand-in, against a raw Unix
# socket relay with the same hops. Uses the bus fixture of the test support.
if(TARGET hx700_test_support AND benchmark_FOUND)
  hx700_add_bench(tovbus_roundtrip SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tovbus_roundtrip.cpp
    LIBS hx700_linux hx700_mountd_fixture hx700_test_support)
  target_compile_definitions(tovbus_roundtrip PRIVATE HX700_DEFAULT_BUILD_DIR="${CMAKE_BINARY_DIR}"
    HX700_DEFAULT_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  add_dependencies(tovbus_roundtrip tovbusd mountd_sim)
endif()
