// Test helpers for the disc readers: a scratch directory removed afterwards,
// files with chosen bytes or sparse sizes, digests from the system's own
// sha256sum, and a check that a call fails with an exact fault message.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kov::test {

class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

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

// The message of the kov::Fault (or subclass) that `call` throws; fails the
// test when it throws anything else or nothing.
std::string fault_of(const std::function<void()>& call);

}  // namespace kov::test
