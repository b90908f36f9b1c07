// Just enough JSON output for the benchmark's figures: nested objects and
// arrays of numbers, strings and booleans, written as they are produced.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace VantorGen::bench {

class JsonWriter {
public:
    JsonWriter& begin_object(const char* key = nullptr);
    JsonWriter& end_object();
    JsonWriter& begin_array(const char* key = nullptr);
    JsonWriter& end_array();
    JsonWriter& field(const char* key, double value);
    JsonWriter& field(const char* key, std::int64_t value);
    JsonWriter& field(const char* key, std::uint64_t value);
    JsonWriter& field(const char* key, int value) { return field(key, std::int64_t(value)); }
    JsonWriter& field(const char* key, unsigned value) { return field(key, std::uint64_t(value)); }
    JsonWriter& field(const char* key, bool value);
    JsonWriter& field(const char* key, const std::string& value);
    JsonWriter& field(const char* key, const char* value) { return field(key, std::string(value)); }

    const std::string& text() const { return out; }

private:
    void separate(const char* key);

    std::string out;
    std::vector<bool> first;  // per open container: nothing written in it yet
};

}  // namespace VantorGen::bench
