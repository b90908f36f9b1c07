/*
 * Replaces the global operator new and delete so that blocks taken add to a running total and
 * blocks freed subtract from it. Allocation goes through counted, which also raises the peak, and
 * freeing through release. The totals run on between measurements: start_allocation_peak stores a
 * baseline and allocation_peak reports the distance from it, so the first must be called before
 * the second. The counters are atomic because all threads share them.
 */
#include "bench/allocation_counter.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>

namespace VantorGen::bench {

namespace {

std::atomic<std::int64_t> held{0};
std::atomic<std::int64_t> peak{0};
std::atomic<std::int64_t> calls{0};
std::atomic<std::int64_t> start_held{0};
std::atomic<std::int64_t> start_calls{0};

// Sizes are the usable sizes malloc reports, since release gets only the pointer and must subtract
// exactly what was added here.
void* counted(void* p) {
    if (!p) throw std::bad_alloc();
    const std::int64_t now = held.fetch_add(std::int64_t(malloc_usable_size(p))) + std::int64_t(malloc_usable_size(p));
    calls.fetch_add(1, std::memory_order_relaxed);
    std::int64_t seen = peak.load(std::memory_order_relaxed);
    // A failed exchange reloads seen, so the loop ends once the stored peak is at least now: held
    // 100 plus a 24-byte block gives 124, which replaces a peak of 110 but not one of 130.
    while (now > seen && !peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
    }
    return p;
}

void release(void* p) {
    if (!p) return;
    held.fetch_sub(std::int64_t(malloc_usable_size(p)));
    std::free(p);
}

void* aligned(std::size_t size, std::align_val_t alignment) {
    void* p = nullptr;
    // posix_memalign needs a multiple of the pointer size, so with 8-byte pointers an alignment of
    // 4 becomes 8.
    const std::size_t a = std::max(static_cast<std::size_t>(alignment), sizeof(void*));
    if (posix_memalign(&p, a, size ? size : 1) != 0) p = nullptr;
    return p;
}

}  // namespace

void start_allocation_peak() {
    const std::int64_t now = held.load();
    start_held.store(now);
    peak.store(now);
    start_calls.store(calls.load());
}

AllocationPeak allocation_peak() { return {peak.load() - start_held.load(), calls.load() - start_calls.load()}; }

}  // namespace VantorGen::bench

using VantorGen::bench::aligned;
using VantorGen::bench::counted;
using VantorGen::bench::release;

void* operator new(std::size_t size) { return counted(std::malloc(size ? size : 1)); }
void* operator new[](std::size_t size) { return counted(std::malloc(size ? size : 1)); }
void* operator new(std::size_t size, std::align_val_t a) { return counted(aligned(size, a)); }
void* operator new[](std::size_t size, std::align_val_t a) { return counted(aligned(size, a)); }

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        // counted throws on a null block; the catch turns that into the null this form reports
        // failure with.
        return counted(std::malloc(size ? size : 1));
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }

void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
