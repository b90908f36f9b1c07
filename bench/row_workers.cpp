/*
 * Runs a function over row indices on threads that live as long as the object. run publishes the
 * job under the mutex and raises generation, which wakes the workers; they draw rows without the
 * lock, and the last to finish wakes run. The job fields are shared, so only one run may be active
 * at a time.
 */
#include "bench/row_workers.h"

namespace VantorGen::bench {

RowWorkers::RowWorkers(unsigned count) {
    for (unsigned w = 0; w < count; ++w) threads.emplace_back([this, w] { loop(w); });
}

RowWorkers::~RowWorkers() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        stop = true;
    }
    start.notify_all();
    for (std::thread& t : threads) t.join();
}

void RowWorkers::run(int count, const std::function<void(unsigned, int)>& fn) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        rows = count;
        task = &fn;
        next.store(0);
        running = size();
        ++generation;
    }
    start.notify_all();
    std::unique_lock<std::mutex> lock(mutex);
    done.wait(lock, [this] { return running == 0; });
}

void RowWorkers::loop(unsigned worker) {
    std::uint64_t seen = 0;
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        start.wait(lock, [&] { return stop || generation != seen; });
        if (stop) return;
        seen = generation;
        const int count = rows;
        const auto& fn = *task;
        lock.unlock();
        // With 2 workers and 3 rows, next hands out 0, 1 and 2, then 3 and 4 end the two loops.
        for (int row = next.fetch_add(1); row < count; row = next.fetch_add(1)) fn(worker, row);
        lock.lock();
        if (--running == 0) done.notify_one();
    }
}

}  // namespace VantorGen::bench
