# tuner_sim: the simulated TDA7705 tuner at <root>/dev/tda7705.
add_library(hx700_tuner_sim STATIC ${CMAKE_CURRENT_LIST_DIR}/tuner_sim/tuner_sim.cpp)
target_link_libraries(hx700_tuner_sim PUBLIC hx700_tuner_blocks hx700_sim_support)
add_executable(tuner_sim ${CMAKE_CURRENT_LIST_DIR}/tuner_sim/main.cpp)
target_link_libraries(tuner_sim PRIVATE hx700_tuner_sim hx700_os)
