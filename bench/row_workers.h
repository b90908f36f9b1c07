// The least a parallel loop over rows can be: a fixed set of threads that
// take row indices from one atomic counter, as the pool hands them out, with
// no queue and no task objects. The raw baseline and the recording run on it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace VantorGen::bench {

class RowWorkers {
public:
    explicit RowWorkers(unsigned count);
    ~RowWorkers();
    RowWorkers(const RowWorkers&) = delete;
    RowWorkers& operator=(const RowWorkers&) = delete;

    // Calls fn(worker, row) once for every row 0..rows-1 and returns when all
    // have returned; the caller only waits, like the pool's caller.
    void run(int rows, const std::function<void(unsigned, int)>& fn);

    unsigned size() const { return static_cast<unsigned>(threads.size()); }

private:
    void loop(unsigned worker);

    std::vector<std::thread> threads;
    std::mutex mutex;
    std::condition_variable start;
    std::condition_variable done;
    std::uint64_t generation = 0;
    unsigned running = 0;
    bool stop = false;
    int rows = 0;
    const std::function<void(unsigned, int)>* task = nullptr;
    std::atomic<int> next{0};
};

}  // namespace VantorGen::bench
