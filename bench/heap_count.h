#pragma once
// Heap accounting for benchmarks: the program's malloc, calloc, realloc and
// free go through counters (linking this file replaces them), so the heap a
// piece of work needs is measured as it happens. Usable sizes are counted.

namespace bench {

// Bytes allocated now.
long heap_now();
// The highest heap_now() since the last reset_heap_peak().
long heap_peak();
void reset_heap_peak();

} // namespace bench
