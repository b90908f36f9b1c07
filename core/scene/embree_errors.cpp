#include "core/scene/embree_errors.h"

#include <stdexcept>

namespace VantorGen {

void EmbreeErrorLog::record(RTCError code, const char* message) {
    std::lock_guard<std::mutex> lock(mutex);
    if (pending) return;
    pending = true;
    first = "Embree error " + std::to_string(static_cast<int>(code)) + ": " + (message ? message : "");
}

void EmbreeErrorLog::throw_if_any() {
    std::string text;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!pending) return;
        pending = false;
        text.swap(first);
    }
    throw std::runtime_error(text);
}

void embree_error_handler(void* user_ptr, RTCError code, const char* message) {
    if (user_ptr) static_cast<EmbreeErrorLog*>(user_ptr)->record(code, message);
}

}  // namespace VantorGen
