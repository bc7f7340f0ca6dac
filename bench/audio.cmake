# A zone volume change through the driver and the controller, written to the
# simulated processors (the i2c_sim program of the build).
if(TARGET hx700_test_support AND benchmark_FOUND)
  hx700_add_bench(bench_audio_volume SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/audio_volume.cpp
    LIBS hx700_audio_controller hx700_audio_driver hx700_menu hx700_test_support)
  target_compile_definitions(bench_audio_volume PRIVATE HX700_DEFAULT_BUILD_DIR="${CMAKE_BINARY_DIR}"
    HX700_DEFAULT_DATA_DIR="${CMAKE_SOURCE_DIR}/data")
  add_dependencies(bench_audio_volume i2c_sim)
endif()
