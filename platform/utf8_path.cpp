// On Linux a path's native form is a byte string, so both directions keep the
// bytes as they are; going through char8_t keeps the standard library from
// applying any locale conversion.

#include "platform/utf8_path.hpp"

namespace kov {

std::filesystem::path path_from_utf8(std::string_view text) {
    return std::filesystem::path(
        std::u8string_view(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

std::string utf8_from_path(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

}  // namespace kov
