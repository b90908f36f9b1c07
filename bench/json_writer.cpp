/*
 * Builds JSON text by appending to one string. Each value or opened container first goes through
 * separate, which decides on the comma from the top of a stack with one flag per open container.
 * Begin calls push a flag and end calls pop it, so they must be paired.
 */
#include "bench/json_writer.h"

#include <cmath>
#include <cstdio>

namespace VantorGen::bench {

namespace {

std::string quoted(const std::string& s) {
    std::string q = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') q += '\\';
        q += c;
    }
    return q + "\"";
}

}  // namespace

// A null key writes the bare value, as arrays need. Two numbers in an array come out as 1,2: the
// first finds the flag true and clears it, the second finds it false and adds the comma.
void JsonWriter::separate(const char* key) {
    if (!first.empty()) {
        if (!first.back()) out += ',';
        first.back() = false;
    }
    if (key) out += quoted(key) + ":";
}

JsonWriter& JsonWriter::begin_object(const char* key) {
    separate(key);
    out += '{';
    first.push_back(true);
    return *this;
}

JsonWriter& JsonWriter::end_object() {
    out += '}';
    first.pop_back();
    return *this;
}

JsonWriter& JsonWriter::begin_array(const char* key) {
    separate(key);
    out += '[';
    first.push_back(true);
    return *this;
}

JsonWriter& JsonWriter::end_array() {
    out += ']';
    first.pop_back();
    return *this;
}

JsonWriter& JsonWriter::field(const char* key, double value) {
    separate(key);
    // JSON has no way to write NaN or infinity.
    if (!std::isfinite(value)) {
        out += "null";
        return *this;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", value);
    out += text;
    return *this;
}

JsonWriter& JsonWriter::field(const char* key, std::int64_t value) {
    separate(key);
    out += std::to_string(value);
    return *this;
}

JsonWriter& JsonWriter::field(const char* key, std::uint64_t value) {
    separate(key);
    out += std::to_string(value);
    return *this;
}

JsonWriter& JsonWriter::field(const char* key, bool value) {
    separate(key);
    out += value ? "true" : "false";
    return *this;
}

JsonWriter& JsonWriter::field(const char* key, const std::string& value) {
    separate(key);
    out += quoted(value);
    return *this;
}

}  // namespace VantorGen::bench
