# Settings store writes: one direct write with its fsync; a deferred flush of many changes.
hx700_add_bench(settings_store_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/settings_store.cpp LIBS hx700_drivers)
