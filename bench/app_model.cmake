# The application model at server start, per edition: time and heap.
hx700_add_bench(bench_app_model SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/app_model.cpp ${CMAKE_CURRENT_SOURCE_DIR}/heap_count.cpp
  LIBS hx700_app_model)
if(TARGET bench_app_model)
  target_compile_definitions(bench_app_model PRIVATE HX700_DEFAULT_DATA_DIR="${CMAKE_SOURCE_DIR}/data")
endif()
