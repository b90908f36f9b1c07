#include "core/threads/thread_pool.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>

namespace VantorGen {

namespace {

constexpr const char* kThreadCountVariable = "BRELLIN_VESK_NUM_THREADS";

}  // namespace

unsigned worker_thread_count(unsigned hardware, const char* env_value) {
    unsigned n = std::clamp(hardware, 1u, kMaxWorkerThreads);
    if (env_value) {
        char* end = nullptr;
        const long value = std::strtol(env_value, &end, 10);
        if (end != env_value && value > 0)
            n = static_cast<unsigned>(std::min(value, static_cast<long>(kMaxWorkerThreads)));
    }
    return n;
}

unsigned worker_thread_count() {
    return worker_thread_count(std::thread::hardware_concurrency(), std::getenv(kThreadCountVariable));
}

ThreadPool::ThreadPool(unsigned count) {
    workers.reserve(count);
    try {
        for (unsigned i = 0; i < count; ++i) workers.emplace_back([this] { worker_loop(); });
    } catch (...) {
        // A joinable std::thread must not be destroyed: end the ones started.
        stop_and_join();
        throw;
    }
}

ThreadPool::~ThreadPool() {
    stop_and_join();
    // A run() still waiting for its tasks must leave before the pool's
    // members go away; the workers have finished every task by now.
    std::unique_lock<std::mutex> lock(mutex);
    all_done.wait(lock, [this] { return waiting_runs == 0; });
}

void ThreadPool::stop_and_join() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        stop = true;
    }
    work_available.notify_all();
    for (std::thread& worker : workers) worker.join();
}

void ThreadPool::worker_loop() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        work_available.wait(lock, [this] { return stop || !tasks.empty(); });
        if (tasks.empty()) return;  // stopping, and nothing left to do
        std::function<void()> task = std::move(tasks.front());
        tasks.pop_front();
        ++active;
        lock.unlock();
        task();
        task = nullptr;  // destroyed outside the lock, like the call itself
        lock.lock();
        --active;
        if (active == 0 && tasks.empty()) all_done.notify_all();
    }
}

void ThreadPool::run(int count, const std::function<void(int)>& fn) {
    if (count <= 0) return;
    // 64 bits: each task overshoots the counter once, which must not wrap
    // back below count even for count near INT_MAX.
    std::atomic<std::int64_t> next{0};
    std::exception_ptr failure;
    auto task = [this, &next, &failure, &fn, count] {
        for (std::int64_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) {
            try {
                fn(static_cast<int>(i));
            } catch (...) {
                std::lock_guard<std::mutex> lock(mutex);
                if (!failure) failure = std::current_exception();
                next.store(count);  // hand out no further index
            }
        }
    };

    const unsigned k = std::min(size(), static_cast<unsigned>(count));
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (unsigned i = 0; i < k; ++i) tasks.emplace_back(task);
        ++waiting_runs;
    }
    work_available.notify_all();

    std::unique_lock<std::mutex> lock(mutex);
    all_done.wait(lock, [this] { return active == 0 && tasks.empty(); });
    --waiting_runs;
    all_done.notify_all();  // under the lock: a destructor may be waiting
    if (failure) std::rethrow_exception(failure);
}

}  // namespace VantorGen
