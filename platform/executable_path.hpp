// The running program's own file, as the operating system names it. The bus
// trace hashes it to say which binary produced a trace.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>

namespace kov {

// Longest path accepted, in bytes: a path that fills the buffer may have
// been cut short and names no file for certain.
inline constexpr std::size_t executable_path_limit = 32768;

// The executable's path; none when the system cannot tell it or it does not
// fit in executable_path_limit - 1 bytes.
std::optional<std::filesystem::path> executable_path();

}  // namespace kov
