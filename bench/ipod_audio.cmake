# The iPod stream's resampler: output frames per second at 48000 Hz's step.
hx700_add_bench(bench_ipod_audio SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ipod_audio.cpp
  LIBS hx700_ipod_audio)
