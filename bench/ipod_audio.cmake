# The iPod stream's resampler: output frames per second at 48000 Hz's step.
hx700_add_bench(bench_ipod_audio SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ipod_audio.cpp
  LIBS hx700_ipod_audio)
# The stream's CPU share on libasound, captured from a paced FIFO. A timing
# program (no Google Benchmark needed).
if(NOT CMAKE_CROSSCOMPILING)
  add_executable(ipod_audio_stream_bench ${CMAKE_CURRENT_SOURCE_DIR}/ipod_audio_stream.cpp)
  target_link_libraries(ipod_audio_stream_bench PRIVATE hx700_ipod_audio hx700_test_except Threads::Threads)
endif()
