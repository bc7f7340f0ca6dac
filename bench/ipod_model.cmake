# The iPod browse model over a controller that answers in 1 ms: time and
# requests per listed page. A timing program (no Google Benchmark needed).
if(NOT CMAKE_CROSSCOMPILING)
  add_executable(ipod_model_bench ${CMAKE_CURRENT_SOURCE_DIR}/ipod_model.cpp)
  target_link_libraries(ipod_model_bench PRIVATE hx700_ipod_model hx700_test_except Threads::Threads)
endif()
