# The iPod's receive path: 64-byte reports gathered and dispatched, in
# process and through the transport's receive thread.
if(benchmark_FOUND)
  hx700_add_bench(ipod_receive SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ipod_receive.cpp LIBS hx700_ipod)
endif()
