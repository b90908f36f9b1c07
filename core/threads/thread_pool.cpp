#include "core/threads/thread_pool.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <pthread.h>

namespace VantorGen {

namespace {

constexpr const char* kThreadCountVariable = "BRELLIN_VESK_NUM_THREADS";

using PoolTable = std::map<unsigned, std::shared_ptr<ThreadPool>>;

// Never destroyed: joining workers during the process's static destruction,
// after the interpreter or Embree may be gone, is not safe, and a forked
// child must not join threads it does not have.
std::mutex& table_mutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}
PoolTable*& table() {
    static auto* pools = new PoolTable;
    return pools;
}

// Around fork the table's mutex is held, so that the child gets it in a
// known state; the child then forgets its parent's pools (leaving them
// undestroyed, as their threads do not exist there).
void register_fork_handlers() {
    pthread_atfork([] { table_mutex().lock(); }, [] { table_mutex().unlock(); },
                   [] {
                       table() = new PoolTable;
                       table_mutex().unlock();
                   });
}

}  // namespace

std::shared_ptr<ThreadPool> shared_thread_pool(unsigned count) {
    static const bool registered = (register_fork_handlers(), true);
    (void)registered;
    std::lock_guard<std::mutex> lock(table_mutex());
    std::shared_ptr<ThreadPool>& pool = (*table())[count];
    if (!pool) pool = std::make_shared<ThreadPool>(count);
    return pool;
}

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
    call_done.wait(lock, [this] { return waiting_runs == 0; });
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
        lock.unlock();
        task();
        task = nullptr;  // destroyed outside the lock, like the call itself
        lock.lock();
    }
}

void ThreadPool::run(int count, const std::function<void(int)>& fn) {
    if (count <= 0) return;
    // 64 bits: each task overshoots the counter once, which must not wrap
    // back below count even for count near INT_MAX.
    std::atomic<std::int64_t> next{0};
    std::exception_ptr failure;
    const unsigned k = std::min(size(), static_cast<unsigned>(count));
    unsigned unfinished = k;  // tasks of this call not yet ended; under the mutex
    // A task touches the call's state only up to its decrement: once that is
    // seen, run() may return and the state is gone.
    auto task = [this, &next, &failure, &unfinished, &fn, count] {
        for (std::int64_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) {
            try {
                fn(static_cast<int>(i));
            } catch (...) {
                std::lock_guard<std::mutex> lock(mutex);
                if (!failure) failure = std::current_exception();
                next.store(count);  // hand out no further index
            }
        }
        std::lock_guard<std::mutex> lock(mutex);
        if (--unfinished == 0) call_done.notify_all();
    };

    {
        std::lock_guard<std::mutex> lock(mutex);
        for (unsigned i = 0; i < k; ++i) tasks.emplace_back(task);
        ++waiting_runs;
    }
    work_available.notify_all();

    std::unique_lock<std::mutex> lock(mutex);
    call_done.wait(lock, [&unfinished] { return unfinished == 0; });
    --waiting_runs;
    call_done.notify_all();  // under the lock: a destructor may be waiting
    if (failure) std::rethrow_exception(failure);
}

}  // namespace VantorGen
