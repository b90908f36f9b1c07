/*
 * Exercises a thread pool through its blocking run call, its construction and destruction, and the
 * function that picks a worker count. The run tests pass callbacks that log or count their
 * indices, then read the results once run has returned, so they rely on run not returning while
 * one of its own calls is still going. Where timing matters, gates hold a task at a known point
 * instead of sleeping, which makes the interleaving under test repeatable. The last tests change
 * process-wide state: the address space limit is lowered in a death test's child process, and the
 * environment variable is put back afterwards.
 */
#include "core/threads/thread_pool.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace VantorGen {
namespace {

// Records every index fn was called with, in call order.
struct CallLog {
    // Guards both containers while workers append. The tests read them without it, which is sound
    // only after run has returned.
    std::mutex mutex;
    std::vector<int> indices;
    std::set<std::thread::id> threads;

    // The returned function captures this, so the log must outlive every run that uses it and must
    // not be moved meanwhile.
    std::function<void(int)> recorder() {
        return [this](int i) {
            std::lock_guard<std::mutex> lock(mutex);
            indices.push_back(i);
            threads.insert(std::this_thread::get_id());
        };
    }
};

// Opens once; lets a task hold a worker until the test says so.
class Gate {
public:
    void open() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            is_open = true;
        }
        changed.notify_all();
    }
    void wait() {
        std::unique_lock<std::mutex> lock(mutex);
        // The predicate covers a gate opened before anyone waits, as well as spurious wakeups.
        // Since is_open never goes back to false, later waits pass straight through.
        changed.wait(lock, [this] { return is_open; });
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool is_open = false;
};

TEST(ThreadPoolRun, NonPositiveCountCallsNothing) {
    ThreadPool pool(4);
    for (int count : {0, -3}) {
        CallLog log;
        pool.run(count, log.recorder());
        EXPECT_TRUE(log.indices.empty()) << count;
    }
}

TEST(ThreadPoolRun, EachIndexExactlyOnceOnTheWorkers) {
    ThreadPool pool(8);
    CallLog log;
    pool.run(3, log.recorder());
    // Eight workers may log three indices in any order, so order is ignored. A multiset still
    // shows an index that was called twice, which a plain set would hide.
    EXPECT_EQ(std::multiset<int>(log.indices.begin(), log.indices.end()), (std::multiset<int>{0, 1, 2}));
    EXPECT_EQ(log.threads.count(std::this_thread::get_id()), 0u);
}

TEST(ThreadPoolRun, ManyIndicesOnFewWorkers) {
    ThreadPool pool(3);
    std::vector<std::atomic<int>> calls(1000);
    // The counters are atomic so that a wrongly repeated index shows up as 2 rather than as a data
    // race.
    pool.run(1000, [&](int i) { calls[i].fetch_add(1); });
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(calls[i].load(), 1) << i;
}

TEST(ThreadPoolRun, OneWorkerRunsIndicesInOrderOnOneThread) {
    ThreadPool pool(1);
    CallLog log;
    pool.run(5, log.recorder());
    EXPECT_EQ(log.indices, (std::vector<int>{0, 1, 2, 3, 4}));
    ASSERT_EQ(log.threads.size(), 1u);
    EXPECT_NE(*log.threads.begin(), std::this_thread::get_id());
}

TEST(ThreadPoolRun, FirstExceptionIsRethrownAndPoolStaysUsable) {
    ThreadPool pool(1);
    CallLog log;
    auto record = log.recorder();
    try {
        pool.run(6, [&](int i) {
            // Recording comes before the throw, so the failing index 2 is itself in the log.
            record(i);
            if (i == 2) throw std::runtime_error("row 2 failed");
            // Reached only if the pool goes on after index 2. The different type would then escape
            // the catch below if it replaced the first exception.
            if (i == 3) throw std::logic_error("row 3 failed");
        });
        FAIL() << "run returned normally";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "row 2 failed");
    }
    // One worker takes the indices in order, so nothing after the failure ran.
    EXPECT_EQ(log.indices, (std::vector<int>{0, 1, 2}));

    CallLog after;
    pool.run(4, after.recorder());
    EXPECT_EQ(after.indices, (std::vector<int>{0, 1, 2, 3}));
}

TEST(ThreadPoolRun, ExceptionOnManyWorkersReachesTheCaller) {
    ThreadPool pool(8);
    std::atomic<int> calls{0};
    EXPECT_THROW(pool.run(10000,
                          [&](int i) {
                              calls.fetch_add(1);
                              // Indices 3, 10, 17 and so on throw, so several workers can fail at
                              // about the same time, yet the caller must get one exception.
                              if (i % 7 == 3) throw std::out_of_range("bad index");
                          }),
                 std::out_of_range);
    EXPECT_LT(calls.load(), 10000);  // indices after the failure were skipped
    std::atomic<int> again{0};
    pool.run(100, [&](int) { again.fetch_add(1); });
    EXPECT_EQ(again.load(), 100);
}

TEST(ThreadPoolRun, TwoConcurrentRunsBothComplete) {
    ThreadPool pool(2);
    Gate gate;
    std::vector<std::atomic<int>> first(50), second(50);
    std::thread other([&] {
        pool.run(50, [&](int i) {
            // Holds one of the two workers until the second run reaches index 49. The other worker
            // has to serve the second run meanwhile, or both runs would wait forever. If the
            // second run gets there first, the gate is already open and nothing blocks.
            if (i == 0) gate.wait();
            first[i].fetch_add(1);
        });
    });
    pool.run(50, [&](int i) {
        if (i == 49) gate.open();
        second[i].fetch_add(1);
    });
    other.join();
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(first[i].load(), 1) << i;
        EXPECT_EQ(second[i].load(), 1) << i;
    }
}

TEST(ThreadPoolRun, ReturnsOnceItsOwnIndicesAreDoneWhileAnotherRunIsHeld) {
    ThreadPool pool(2);
    Gate entered, release;
    std::atomic<bool> held_done{false};
    std::thread other([&] {
        pool.run(1, [&](int) {
            entered.open();
            release.wait();
            held_done = true;
        });
    });
    // Makes sure one worker is already stuck in the held task, so the 20 indices below have only
    // the other worker to run on.
    entered.wait();
    std::vector<std::atomic<int>> calls(20);
    pool.run(20, [&](int i) { calls[i].fetch_add(1); });
    EXPECT_FALSE(held_done.load());  // the other run's task is still inside fn
    // Opened only after the second run has returned. A run that waited for the whole pool to go
    // idle would therefore hang here instead of passing.
    release.open();
    other.join();
    EXPECT_TRUE(held_done.load());
    for (int i = 0; i < 20; ++i) EXPECT_EQ(calls[i].load(), 1) << i;
}

TEST(ThreadPoolLifecycle, DestroyingAnIdlePoolJoinsItsWorkers) {
    for (unsigned count : {1u, 4u, 16u}) {
        auto pool = std::make_unique<ThreadPool>(count);
        EXPECT_EQ(pool->size(), count);
        pool.reset();  // returns only once every worker has been joined
    }
}

TEST(ThreadPoolLifecycle, DestructionDuringARunFinishesItsWork) {
    // The only worker is held inside the run's task while the pool starts to
    // go away: the run must still complete every index and return first.
    auto pool = std::make_unique<ThreadPool>(1);
    Gate entered, release;
    std::atomic<int> calls{0};
    std::thread runner([&] {
        pool->run(5, [&](int i) {
            if (i == 0) {
                entered.open();
                release.wait();
            }
            calls.fetch_add(1);
        });
    });
    // Destruction may start only once index 0 is executing, which proves that the run has entered
    // the pool.
    entered.wait();
    std::thread destroyer([&] { pool.reset(); });
    release.open();
    destroyer.join();
    runner.join();
    // Index 0, which was held, plus the four indices still to come when destruction was requested.
    EXPECT_EQ(calls.load(), 5);
}

// Address space just above what the process uses now, so that only a few
// thread stacks fit.
void limit_address_space_to_current_plus(std::size_t extra_bytes) {
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    unsigned long pages = 0;
    // The first field of statm is the total virtual size in pages. With 50000 pages and 64 MiB
    // extra, the limit is 204800000 + 67108864 = 271908864 bytes.
    ASSERT_EQ(std::fscanf(statm, "%lu", &pages), 1);
    std::fclose(statm);
    const rlim_t limit = pages * 4096ul + extra_bytes;
    // Lowers the hard limit along with the soft one, which an unprivileged process can't undo, so
    // call this only in a process that is about to exit.
    rlimit rl{limit, limit};
    ASSERT_EQ(setrlimit(RLIMIT_AS, &rl), 0);
}

TEST(ThreadPoolLifecycleDeathTest, FailedThreadStartStopsTheStartedWorkers) {
    // This style runs the statement in a freshly executed copy of the test binary, so threads left
    // in the parent can't disturb it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Without the cleanup the members would be torn down under running
    // workers: a hang on the condition variable or an abort from a joinable
    // std::thread. The alarm turns a hang into a failure.
    EXPECT_EXIT(
        {
            alarm(20);
            limit_address_space_to_current_plus(64u << 20);
            try {
                // 4096 stacks can't fit in 64 MiB, so a thread start must fail partway. Exit code
                // 0 is reached only through the exception. A constructor that succeeds ends in
                // code 1.
                ThreadPool pool(4096);
            } catch (const std::system_error&) {
                std::exit(0);
            }
            std::exit(1);
        },
        testing::ExitedWithCode(0), "");
}

struct ThreadCountCase {
    unsigned hardware;
    // Null stands for an unset variable, which is a separate case from an empty string.
    const char* env;
    unsigned expected;
};

// Found by GoogleTest through argument-dependent lookup. The quotes keep an empty value
// distinguishable from an unset one in failure messages.
void PrintTo(const ThreadCountCase& c, std::ostream* os) {
    *os << "hardware " << c.hardware << ", value " << (c.env ? "\"" + std::string(c.env) + "\"" : "unset");
}

class WorkerThreadCount : public testing::TestWithParam<ThreadCountCase> {};

TEST_P(WorkerThreadCount, FollowsHardwareAndVariable) {
    const ThreadCountCase& c = GetParam();
    EXPECT_EQ(worker_thread_count(c.hardware, c.env), c.expected);
}

// A leading positive number wins, with leading blanks, a plus sign and trailing text accepted, and
// is capped at 256. Zero, negative or unreadable values fall back to the hardware count, itself
// held to 1 through 256: "0x10" reads as 0 and gives 6, while hardware 0 gives 1.
INSTANTIATE_TEST_SUITE_P(Table, WorkerThreadCount,
                         testing::Values(ThreadCountCase{6, "4", 4}, ThreadCountCase{6, "1000", 256},
                                         ThreadCountCase{6, " 12", 12}, ThreadCountCase{6, "8x", 8},
                                         ThreadCountCase{6, "+3", 3}, ThreadCountCase{6, "99999999999999999999", 256},
                                         ThreadCountCase{6, "0", 6}, ThreadCountCase{6, "-2", 6},
                                         ThreadCountCase{6, "abc", 6}, ThreadCountCase{6, "", 6},
                                         ThreadCountCase{6, "0x10", 6}, ThreadCountCase{6, nullptr, 6},
                                         ThreadCountCase{0, nullptr, 1}, ThreadCountCase{1, nullptr, 1},
                                         ThreadCountCase{512, nullptr, 256}, ThreadCountCase{0, "abc", 1},
                                         ThreadCountCase{512, "-1", 256}, ThreadCountCase{256, nullptr, 256}));

TEST(WorkerThreadCountEnvironment, ReadsTheVariable) {
    const char* saved = std::getenv("BRELLIN_VESK_NUM_THREADS");
    // Copied because the setenv calls below may invalidate the pointer that getenv returned.
    const std::string previous = saved ? saved : "";
    setenv("BRELLIN_VESK_NUM_THREADS", "3", 1);
    EXPECT_EQ(worker_thread_count(), 3u);
    setenv("BRELLIN_VESK_NUM_THREADS", "junk", 1);
    // Compared with the two-argument form, since the real hardware count differs between machines.
    EXPECT_EQ(worker_thread_count(), worker_thread_count(std::thread::hardware_concurrency(), nullptr));
    // A variable that was unset is removed again rather than left empty, so later tests in this
    // process see the original environment.
    if (saved)
        setenv("BRELLIN_VESK_NUM_THREADS", previous.c_str(), 1);
    else
        unsetenv("BRELLIN_VESK_NUM_THREADS");
}

}  // namespace
}  // namespace VantorGen
