// Whole files read and written by tests that look at what a program wrote or
// hand it bytes of their own. No checks: a missing file reads as empty.
#pragma once

#include <filesystem>
#include <vector>

namespace kov::test {

std::vector<unsigned char> read_bytes(const std::filesystem::path& path);

// Creates or truncates the file.
void write_bytes(const std::filesystem::path& path, const std::vector<unsigned char>& bytes);

}  // namespace kov::test
