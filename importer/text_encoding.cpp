/*
 * Turns the bytes of a UTF-16 text into UTF-8. The byte-order mark at the start decides how two
 * bytes form a unit. A loop then reads unit after unit, joins surrogate pairs into one code point
 * and passes each code point to append_utf8, which writes it as one to four bytes.
 */
#include "importer/text_encoding.h"

namespace vesk_importer {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

void append_utf8(char32_t code, std::string& out) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

bool is_high_surrogate(char32_t unit) { return unit >= 0xD800 && unit < 0xDC00; }
bool is_low_surrogate(char32_t unit) { return unit >= 0xDC00 && unit < 0xE000; }

}  // namespace

std::optional<std::string> utf8_from_utf16(const std::vector<std::uint8_t>& bytes) {
    if (bytes.size() < 2) return std::nullopt;
    const bool little = bytes[0] == 0xFF && bytes[1] == 0xFE;
    const bool big = bytes[0] == 0xFE && bytes[1] == 0xFF;
    if (!little && !big) return std::nullopt;
    auto unit = [&](std::size_t i) -> char32_t {
        return little ? bytes[i] | (bytes[i + 1] << 8) : (bytes[i] << 8) | bytes[i + 1];
    };
    std::string out;
    out.reserve(bytes.size() / 2);
    // Starts after the mark. An odd last byte makes no full unit and is dropped.
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
        const char32_t first = unit(i);
        if (is_high_surrogate(first) && i + 3 < bytes.size() && is_low_surrogate(unit(i + 2))) {
            // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra step skips the
            // low half, which would otherwise come out again as U+FFFD.
            append_utf8(0x10000 + ((first - 0xD800) << 10) + (unit(i + 2) - 0xDC00), out);
            i += 2;
        } else {
            append_utf8(is_high_surrogate(first) || is_low_surrogate(first) ? kReplacement : first, out);
        }
    }
    return out;
}

}  // namespace vesk_importer
