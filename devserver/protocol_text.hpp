// The text codecs of the development protocol: JSON string literals, the
// reading of hexadecimal byte strings (the platform's encode_hex writes
// them) and base64. Responses carry only ASCII, so every
// other byte is written as an escape.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kov::detail::dev {

// A JSON string literal; '"' and '\' are escaped with a backslash and every
// byte below 0x20 or from 0x7F up becomes \u00xx (a newline is \u000a).
std::string quote(std::string_view bytes);

// 2..512 hexadecimal digits of either case, high digit first, as 1 to
// dev_memory_max_bytes (256) bytes.
std::vector<std::uint8_t> decode_hex(std::string_view text);

// Characters of the base64 form of `size` bytes, padding included.
std::size_t base64_length(std::size_t size);
// The standard alphabet with '=' padding and no line breaks.
void append_base64(std::string& out, std::span<const std::uint8_t> bytes);

}  // namespace kov::detail::dev
