// Strict UTF-8: the lead byte fixes the length and the smallest code point
// that length may carry, so an overlong form is caught by comparing with it.
#include "platform/utf8.hpp"

namespace kov {

Utf8Sequence decode_utf8(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) return {Utf8Status::valid, 1, lead};
    std::size_t length = 0;
    char32_t code = 0;
    char32_t smallest = 0;  // below this the sequence is an overlong form
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, code = lead & 0x1F, smallest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, code = lead & 0x0F, smallest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, code = lead & 0x07, smallest = 0x10000;
    } else {
        // 0x80..0xBF continue a sequence, 0xC0/0xC1 can only start an
        // overlong two-byte form, 0xF5.. would exceed U+10FFFF.
        return {Utf8Status::invalid, 0, 0};
    }
    if (text.size() - at < length) return {Utf8Status::truncated, 0, 0};
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[at + k]);
        if ((next & 0xC0) != 0x80) return {Utf8Status::invalid, 0, 0};
        code = (code << 6) | (next & 0x3F);
    }
    if (code < smallest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return {Utf8Status::invalid, 0, 0};
    return {Utf8Status::valid, length, code};
}

bool is_valid_utf8(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const Utf8Sequence sequence = decode_utf8(text, at);
        if (sequence.status != Utf8Status::valid) return false;
        at += sequence.length;
    }
    return true;
}

}  // namespace kov
