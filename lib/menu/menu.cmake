# Models and elements: the tree interface, the XML model loader over expat.
if(NOT EXPAT_FOUND)
  message(FATAL_ERROR "expat is needed for the model files (libexpat1-dev)")
endif()
add_library(hx700_menu STATIC
  ${CMAKE_CURRENT_LIST_DIR}/element.cpp
  ${CMAKE_CURRENT_LIST_DIR}/base_model.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cexpat.cpp
  ${CMAKE_CURRENT_LIST_DIR}/xml_element.cpp
  ${CMAKE_CURRENT_LIST_DIR}/xml_model.cpp)
target_link_libraries(hx700_menu PUBLIC EXPAT::EXPAT hx700_os)
