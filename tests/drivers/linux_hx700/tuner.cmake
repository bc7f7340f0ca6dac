# The tuner driver and its blocks, against the simulated tuner.
add_library(hx700_tuner_sim_process STATIC ${CMAKE_CURRENT_LIST_DIR}/tuner_sim_process.cpp)
target_link_libraries(hx700_tuner_sim_process PUBLIC hx700_test_support)

hx700_add_test(tuner_blocks_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/tuner_blocks_test.cpp
  LIBS hx700_tuner_blocks)
hx700_add_test(tuner_driver_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/tuner_driver_test.cpp
  LIBS hx700_tuner_driver hx700_tuner_sim_process NATIVE_ONLY)
add_dependencies(tuner_driver_test tuner_sim)
hx700_add_test(tuner_driver_thread_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/tuner_driver_thread_test.cpp
  LIBS hx700_tuner_driver hx700_tuner_sim_process NATIVE_ONLY)
add_dependencies(tuner_driver_thread_test tuner_sim)
