# Loading the standard edition's model files over the server data store: time and heap.
hx700_add_bench(bench_models SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/models.cpp ${CMAKE_CURRENT_SOURCE_DIR}/heap_count.cpp LIBS hx700_menu hx700_drivers)
if(TARGET bench_models)
  target_compile_definitions(bench_models PRIVATE HX700_DEFAULT_DATA_DIR="${CMAKE_SOURCE_DIR}/data")
endif()
