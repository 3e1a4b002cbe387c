// What stands at a path, asked without following its last component, and
// how long a file name a directory accepts. Start-up uses these to make sure
// an output lands in an ordinary directory and that its temporary names fit.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>

namespace kov {

// True when the path is a symbolic link or any file that is neither a regular
// file nor a directory (a device, a pipe, a socket), the kinds of entry that
// can redirect or intercept a write. A path whose status cannot be read
// counts as such an entry, so a doubtful directory is refused, not trusted.
bool is_redirecting_entry(const std::filesystem::path& path);

// The longest file name, in bytes, the file system holding `directory`
// accepts; none when the directory cannot be asked or sets no limit.
std::optional<std::size_t> file_name_limit(const std::filesystem::path& directory);

}  // namespace kov
