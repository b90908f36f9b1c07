// Text model files written in UTF-16 (some exporters on Windows do), turned
// into the UTF-8 that the format readers expect.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vesk_importer {

// The UTF-8 text of BYTES when they begin with a UTF-16 byte-order mark;
// nothing otherwise. Unpaired surrogates become U+FFFD.
std::optional<std::string> utf8_from_utf16(const std::vector<std::uint8_t>& bytes);

}  // namespace vesk_importer
