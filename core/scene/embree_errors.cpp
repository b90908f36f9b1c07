/*
 * Keeps the first Embree error in a log until the core function that made the call takes it,
 * choosing the log by user pointer or else by thread.
 */
#include "core/scene/embree_errors.h"

#include <stdexcept>
#include <utility>

namespace VantorGen {

void EmbreeErrorLog::record(RTCError code, const char* message) {
    std::lock_guard<std::mutex> lock(mutex);
    if (!first.empty()) return;
    first = "Embree error " + std::to_string(static_cast<int>(code)) + ": " + (message ? message : "");
}

std::string EmbreeErrorLog::take() {
    std::lock_guard<std::mutex> lock(mutex);
    return std::exchange(first, std::string());
}

void EmbreeErrorLog::throw_if_any() {
    // Taking the text empties the log before the throw, so the same error is not raised twice.
    const std::string text = take();
    if (!text.empty()) throw std::runtime_error(text);
}

void EmbreeErrorLog::discard() { take(); }

namespace {

// Each thread starts with no log; without a user pointer, its errors are then dropped.
thread_local EmbreeErrorLog* thread_log = nullptr;

}  // namespace

void embree_error_handler(void* user_ptr, RTCError code, const char* message) {
    EmbreeErrorLog* log = user_ptr ? static_cast<EmbreeErrorLog*>(user_ptr) : thread_log;
    if (log) log->record(code, message);
}

ErrorLogScope::ErrorLogScope(EmbreeErrorLog* log) : previous(std::exchange(thread_log, log)) {}

ErrorLogScope::~ErrorLogScope() { thread_log = previous; }

}  // namespace VantorGen
