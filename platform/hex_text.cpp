/*
 * Turns bytes into hexadecimal text through one digit table, and checks or reads such text by
 * character ranges.
 */
#include "platform/hex_text.hpp"

#include <algorithm>

namespace kov {
namespace {

constexpr char lower_hex_digits[] = "0123456789abcdef";

}  // namespace

void append_hex(std::string& out, std::span<const std::uint8_t> bytes) {
    for (const std::uint8_t byte : bytes) {
        // 0xE9 splits into 14 and 9, giving "e9".
        out.push_back(lower_hex_digits[byte >> 4]);
        out.push_back(lower_hex_digits[byte & 0x0F]);
    }
}

std::string encode_hex(std::span<const std::uint8_t> bytes) {
    std::string out;
    // Two characters per byte, so append_hex fills the string without reallocating.
    out.reserve(bytes.size() * 2);
    append_hex(out, bytes);
    return out;
}

bool is_lower_hex(std::string_view text, std::size_t digits) {
    return text.size() == digits &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    // For 'c', 2 + 10 gives 12.
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace kov
