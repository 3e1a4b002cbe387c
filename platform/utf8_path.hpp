// Conversion between UTF-8 command-line texts and filesystem paths. Every
// path the user names travels as UTF-8 text; it becomes a path only where a
// file is opened, compared or stored, and never through a locale's code page.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kov {

std::filesystem::path path_from_utf8(std::string_view text);
std::string utf8_from_path(const std::filesystem::path& path);

}  // namespace kov
