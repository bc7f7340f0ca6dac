/*
 * Defines the allocation functions over glibc's __libc_ entry points and adds each change in
 * usable size to one atomic total. Count also raises the peak, so both figures hold across
 * threads.
 */
#include "bench/heap_count.h"

#include <atomic>
#include <malloc.h>
#include <stddef.h>

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
}

namespace {

std::atomic<long> g_heap { 0 };
std::atomic<long> g_peak { 0 };

void Count(long delta)
{
    long now = g_heap.fetch_add(delta) + delta;
    long peak = g_peak.load();
    // A failed exchange reloads peak, so the loop ends once another thread has stored a higher
    // one.
    while (now > peak && !g_peak.compare_exchange_weak(peak, now)) { }
}

} // namespace

namespace bench {

long heap_now()
{
    return g_heap.load();
}

long heap_peak()
{
    return g_peak.load();
}

void reset_heap_peak()
{
    g_peak.store(g_heap.load());
}

} // namespace bench

extern "C" void* malloc(size_t n)
{
    void* p = __libc_malloc(n);
    if (p)
        Count(static_cast<long>(malloc_usable_size(p)));
    return p;
}

extern "C" void* calloc(size_t n, size_t size)
{
    void* p = __libc_calloc(n, size);
    if (p)
        Count(static_cast<long>(malloc_usable_size(p)));
    return p;
}

extern "C" void* realloc(void* old, size_t n)
{
    // Read before the call, as old may be gone afterwards. A failed realloc with n above 0 keeps
    // the old block, so nothing is counted then.
    long before = old ? static_cast<long>(malloc_usable_size(old)) : 0;
    void* p = __libc_realloc(old, n);
    if (p)
        Count(static_cast<long>(malloc_usable_size(p)) - before);
    else if (n == 0)
        Count(-before);
    return p;
}

extern "C" void free(void* p)
{
    if (p)
        Count(-static_cast<long>(malloc_usable_size(p)));
    __libc_free(p);
}
