// Lower-case hexadecimal text: the one form in which the program writes and
// accepts digests, identities and revisions.
#pragma once

#include <cstddef>
#include <string_view>

namespace kov {

inline constexpr char lower_hex_digits[] = "0123456789abcdef";
// Characters of a SHA-256 digest, and of a full source-revision identifier
// (a SHA-1 object name), in this form.
inline constexpr std::size_t sha256_hex_chars = 64;
inline constexpr std::size_t revision_hex_chars = 40;

// True when `text` is exactly `digits` characters of 0-9 and a-f. Upper case
// is refused: two spellings of one digest would compare unequal as text.
bool is_lower_hex(std::string_view text, std::size_t digits);

}  // namespace kov
