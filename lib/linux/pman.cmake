# The power manager's requests and records, and the messages of its host
# stand-in: shared by the driver side, pman_sim and the tests.
add_library(hx700_pman_protocol STATIC ${CMAKE_CURRENT_LIST_DIR}/pman_protocol.cpp)
