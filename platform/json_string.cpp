/*
 * Builds a quoted JSON literal in one pass, with append_hex supplying the escape digits.
 */
#include "platform/json_string.hpp"

#include "platform/hex_text.hpp"

namespace kov {

void append_json_string(std::string& out, std::string_view bytes) {
    out.push_back('"');
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(c);
        } else if (byte < 0x20 || byte >= 0x7F) {
            out += "\\u00";
            append_hex(out, std::span(&byte, 1));
        } else {
            out.push_back(c);
        }
    }
    out.push_back('"');
}

}  // namespace kov
