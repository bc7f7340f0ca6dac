# The candump log format, shared by the CAN hub, n2kdump, the benchmarks and the tests.
add_library(hx700_candump STATIC ${CMAKE_CURRENT_LIST_DIR}/candump.cpp)
