# The NMEA 2000 network stack. It calls the kvCan* channel interface, which it
# does not bring along: programs link hx700_kvcan (the CAN driver), test
# programs and fuzz targets a fake of their own.
add_library(hx700_n2k STATIC ${CMAKE_CURRENT_LIST_DIR}/kvnmea2k.cpp)
target_link_libraries(hx700_n2k PUBLIC hx700_n2k_name)

# The NAME's fields alone, for programs that only read NAMEs (n2kdump).
add_library(hx700_n2k_name STATIC ${CMAKE_CURRENT_LIST_DIR}/kvname.cpp)

# The kvCan* interface over Hx700CanDriver. An object library, so that its
# functions are on every link line that names it, wherever the stack lands.
add_library(hx700_kvcan OBJECT ${CMAKE_CURRENT_LIST_DIR}/hx700_kvcan.cpp)
target_link_libraries(hx700_kvcan PUBLIC hx700_can hx700_os)
