// Test helpers for the disc readers: files with chosen bytes or sparse
// sizes, sector images, and digests from the system's own sha256sum. The
// shared scratch directory and fault text come with it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/fault_text.hpp"
#include "tests/support/scratch_dir.hpp"

namespace kov::test {

void write_file(const std::filesystem::path& path, std::string_view bytes);
void write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);
// A file of `size` bytes that occupies (almost) no disk space.
void write_sparse(const std::filesystem::path& path, std::uint64_t size);
// Moves the file's last-write time by `seconds` without touching its bytes.
void shift_mtime(const std::filesystem::path& path, int seconds);
// `count` sectors of `width` bytes (2048 or 2352). Sector k begins with k as a
// little-endian 16-bit number and is filled with (k * 7 + 1) & 0xFF; with
// `raw_mode1` each 2352-byte sector starts with a MODE1 sync and header
// (mode byte 1) and the number sits at the start of its user data instead.
std::vector<std::uint8_t> sectors(std::uint32_t count, std::uint32_t width, bool raw_mode1 = false);
// The first two bytes of a sector's payload as the number written there.
std::uint32_t sector_number(const std::uint8_t* payload);

// The digest printed by the sha256sum program.
std::string sha256sum(const std::filesystem::path& path);
std::string sha256sum_text(std::string_view bytes);

}  // namespace kov::test
