// Lower-case hexadecimal text: the one form in which the program writes and
// accepts digests, identities and revisions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kov {

// Characters of a SHA-256 digest, and of a full source-revision identifier
// (a SHA-1 object name), in this form.
inline constexpr std::size_t sha256_hex_chars = 64;
inline constexpr std::size_t revision_hex_chars = 40;

// Two lower-case digits per byte, high digit first: the program's one way of
// writing bytes as text (digests, protocol byte strings, JSON \u00XX escapes).
void append_hex(std::string& out, std::span<const std::uint8_t> bytes);
std::string encode_hex(std::span<const std::uint8_t> bytes);

// True when `text` is exactly `digits` characters of 0-9 and a-f. Upper case
// is refused: two spellings of one digest would compare unequal as text.
bool is_lower_hex(std::string_view text, std::size_t digits);

// The value of one hexadecimal digit of either case, or -1. JSON's \u
// escapes, the protocol's byte strings and input-script numbers may be
// written in upper case.
int hex_digit_value(char c);

}  // namespace kov
