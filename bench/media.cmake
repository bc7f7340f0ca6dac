# USB media: a folder of 5,000 files; Next to the next decoder; CPU per minute of play.
hx700_add_bench(media_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/media.cpp LIBS hx700_media)
