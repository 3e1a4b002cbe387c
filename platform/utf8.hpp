// Strict UTF-8 decoding, the one rule for every text the program takes as
// UTF-8 (the command line, CUE sheets): no stray continuation byte, no
// overlong form, no surrogate (U+D800..U+DFFF), nothing above U+10FFFF.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kov {

enum class Utf8Status : std::uint8_t {
    valid,
    invalid,    // a byte that cannot stand where it does, or a code point UTF-8 may not carry
    truncated,  // the text ends inside a sequence its lead byte began
};

struct Utf8Sequence {
    Utf8Status status = Utf8Status::invalid;
    std::size_t length = 0;  // bytes of a valid sequence, 1 to 4
    char32_t code_point = 0;
};

// The sequence that begins at `text[at]` (`at` < text.size()). The lead byte
// is judged first, then whether the text holds the whole sequence, and only
// then its continuation bytes and the code point.
Utf8Sequence decode_utf8(std::string_view text, std::size_t at);

bool is_valid_utf8(std::string_view text);

}  // namespace kov
