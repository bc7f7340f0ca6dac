hx700_add_test(byte_order_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/byte_order_test.cpp)
