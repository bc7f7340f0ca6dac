# The candump log format, shared by the CAN hub, n2kdump and the tests.
add_library(hx700_candump STATIC ${CMAKE_CURRENT_LIST_DIR}/candump/candump.cpp)
