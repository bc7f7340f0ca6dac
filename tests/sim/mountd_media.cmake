hx700_add_test(sim_mountd_media_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/mountd_media_test.cpp
  LIBS hx700_mountd_fixture NATIVE_ONLY)
add_dependencies(sim_mountd_media_test mountd_sim)
