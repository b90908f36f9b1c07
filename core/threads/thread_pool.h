// A fixed set of worker threads that runs indexed tasks, used to render the
// rows of a view.
#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace VantorGen {

constexpr unsigned kMaxWorkerThreads = 256;

// The worker count for a new pool: the hardware thread count clamped to
// 1..256, replaced by a positive value of BRELLIN_VESK_NUM_THREADS (parsed as
// strtol does, capped at 256).
unsigned worker_thread_count();

// The rule of worker_thread_count() with its inputs given: hardware is what
// std::thread::hardware_concurrency() reports, env_value the variable's value
// or null when it is not set.
unsigned worker_thread_count(unsigned hardware, const char* env_value);

class ThreadPool;

// The process's pool of `count` workers, started on first use and kept for the
// life of the process, so that contexts, passes and models rendered at once
// share one set of workers instead of starting their own. A child process
// made by fork, which has none of its parent's threads, starts its own.
std::shared_ptr<ThreadPool> shared_thread_pool(unsigned count);

class ThreadPool {
public:
    // Starts count workers at once. If one cannot be started, those already
    // running are stopped and joined before the error leaves.
    explicit ThreadPool(unsigned count);
    // Queued tasks still run; a run() that is still waiting returns before
    // the pool is gone.
    ~ThreadPool();

    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // Calls fn once with every index 0..count-1 on the workers and returns when
    // all calls have returned; the caller only waits. When fn throws, the
    // indices not yet handed out are skipped and the first exception is
    // rethrown here once the call's other indices have returned. Several
    // threads may call it at once; each returns as soon as its own indices
    // are done, whatever the others still run. Must not be called from a
    // task, nor on a pool without workers.
    void run(int count, const std::function<void(int)>& fn);

    unsigned size() const { return static_cast<unsigned>(workers.size()); }

private:
    void worker_loop();
    void stop_and_join();

    std::vector<std::thread> workers;
    std::deque<std::function<void()>> tasks;
    std::mutex mutex;
    std::condition_variable work_available;
    std::condition_variable call_done;  // a run's last task ended, or a run returned
    int waiting_runs = 0;  // run() calls that have queued tasks and not yet returned
    bool stop = false;
};

}  // namespace VantorGen
