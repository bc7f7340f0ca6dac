# The server's request path per message: decode, dispatch, encode, with its
# heap allocations counted.
if(benchmark_FOUND)
  hx700_add_bench(protocol_dispatch SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/protocol_dispatch.cpp
    LIBS hx700_tov_server)
endif()
