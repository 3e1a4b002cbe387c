// JSON quoting, the reading of hexadecimal byte strings, and base64 for
// development requests and responses.
#include "devserver/protocol_text.hpp"

#include "devserver/dev_snapshot.hpp"
#include "platform/fault.hpp"
#include "platform/hex_text.hpp"
#include "platform/json_string.hpp"

namespace kov::detail::dev {
namespace {

// Indexed by a 6-bit value, 0 to 63, so the terminating zero at 64 is not reached.
constexpr char base64_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

// The two extra bytes are for the quotes; escapes may still make the string grow.
std::string quote(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + 2);
    append_json_string(out, bytes);
    return out;
}

// Two digits make a byte, high digit first: "1f" gives 1 << 4 | 15, which is 31. The result holds
// 1 to 256 bytes.
std::vector<std::uint8_t> decode_hex(std::string_view text) {
    if (text.empty() || text.size() % 2 != 0 || text.size() > 2 * std::size_t{dev_memory_max_bytes})
        throw Fault("memory hex must contain 1..256 complete bytes");
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = hex_digit_value(text[i]);
        const int low = hex_digit_value(text[i + 1]);
        // Tested before the shift, since a negative value marks a character that is no digit.
        if (high < 0 || low < 0) throw Fault("memory data must contain only hex digits");
        bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
    }
    return bytes;
}

// Rounds up to whole groups of three: 3 bytes take 4 characters, 4 bytes take 8.
std::size_t base64_length(std::size_t size) { return (size + 2) / 3 * 4; }

void append_base64(std::string& out, std::span<const std::uint8_t> bytes) {
    const std::size_t whole = bytes.size() - bytes.size() % 3;
    std::size_t i = 0;
    for (; i < whole; i += 3) {
        // Bytes 1, 2, 3 form 0x010203, which splits into 0, 16, 8, 3 and gives "AQID".
        const std::uint32_t group = std::uint32_t{bytes[i]} << 16 | std::uint32_t{bytes[i + 1]} << 8 | bytes[i + 2];
        out.push_back(base64_alphabet[group >> 18]);
        out.push_back(base64_alphabet[group >> 12 & 0x3F]);
        out.push_back(base64_alphabet[group >> 6 & 0x3F]);
        out.push_back(base64_alphabet[group & 0x3F]);
    }
    const std::size_t left = bytes.size() - whole;
    if (left == 0) return;
    // The second byte is read only if it exists. A lone 255 becomes "/w==".
    const std::uint32_t group = std::uint32_t{bytes[i]} << 16 | (left == 2 ? std::uint32_t{bytes[i + 1]} << 8 : 0);
    out.push_back(base64_alphabet[group >> 18]);
    out.push_back(base64_alphabet[group >> 12 & 0x3F]);
    out.push_back(left == 2 ? base64_alphabet[group >> 6 & 0x3F] : '=');
    out.push_back('=');
}

}  // namespace kov::detail::dev
