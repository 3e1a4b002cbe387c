// UTF-8 validation of the process arguments.

#include "platform/command_line.hpp"

#include "platform/fault.hpp"

namespace kov {

bool is_valid_utf8(std::string_view text) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        char32_t code = 0;
        char32_t smallest = 0;  // below this the sequence is an overlong form
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            code = lead & 0x1F;
            smallest = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            code = lead & 0x0F;
            smallest = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            code = lead & 0x07;
            smallest = 0x10000;
        } else {
            // 0x80..0xBF continue a sequence, 0xC0/0xC1 can only start an
            // overlong two-byte form, 0xF5.. would exceed U+10FFFF.
            return false;
        }
        if (n - i < length) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            const auto byte = static_cast<unsigned char>(text[i + k]);
            if ((byte & 0xC0) != 0x80) {
                return false;
            }
            code = (code << 6) | (byte & 0x3F);
        }
        if (code < smallest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            return false;
        }
        i += length;
    }
    return true;
}

std::vector<std::string> command_line_arguments(int argc, const char* const* argv) {
    std::vector<std::string> arguments;
    if (argc <= 0 || argv == nullptr) {
        return arguments;
    }
    arguments.reserve(static_cast<std::size_t>(argc));
    for (int i = 0; i < argc; ++i) {
        std::string_view text = argv[i] != nullptr ? std::string_view(argv[i]) : std::string_view();
        if (!is_valid_utf8(text)) {
            throw Fault("invalid Unicode command-line argument");
        }
        arguments.emplace_back(text);
    }
    return arguments;
}

}  // namespace kov
