// Errors that Embree reports through a device's error function.
//
// The error function must not throw through Embree's own frames, and during a
// view it runs on worker threads where no caller waits. So it only records the
// first error; the core function that made the failing call raises it once
// that call has returned (and a view call once its rows are done). Errors
// recorded while a scene or the device is released concern no caller: the
// releasing function discards them, so that no later call raises them.
#pragma once

#include <mutex>
#include <string>

#include "core/scene/embree.h"

namespace VantorGen {

class EmbreeErrorLog {
public:
    void record(RTCError code, const char* message);

    // Throws std::runtime_error "Embree error <code>: <message>" for the
    // first error recorded since the last call, and forgets it.
    void throw_if_any();

    // Forgets what was recorded since the last call.
    void discard();

private:
    // The first message since the last call, and none from then on.
    std::string take();

    std::mutex mutex;
    std::string first;  // empty: nothing recorded
};

// The device error function; user_ptr is the EmbreeErrorLog of the context.
// A device that several contexts share is given no user pointer: its errors
// go to the log the calling thread has chosen with an ErrorLogScope.
void embree_error_handler(void* user_ptr, RTCError code, const char* message);

// Within its lifetime, the errors a shared device reports on this thread are
// recorded in `log`; the thread's previous choice is restored afterwards.
class ErrorLogScope {
public:
    explicit ErrorLogScope(EmbreeErrorLog* log);
    ~ErrorLogScope();
    ErrorLogScope(const ErrorLogScope&) = delete;
    ErrorLogScope& operator=(const ErrorLogScope&) = delete;

private:
    EmbreeErrorLog* previous;
};

}  // namespace VantorGen
