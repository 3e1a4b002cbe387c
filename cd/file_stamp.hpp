// File stamps: the size and last-write time a disc reader remembers of a file
// so that it notices the file changing under it. The readers decide what a
// change means; this unit only takes and compares stamps.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace kov::detail {

// Largest file the disc code will stamp: 2^33 bytes (8 GiB), itself allowed.
inline constexpr std::uint64_t max_stamped_file_bytes = 8589934592ULL;

struct Stamp {
    std::uint64_t size = 0;
    std::filesystem::file_time_type time{};

    bool operator==(const Stamp&) const = default;
};

// The three refusals of a stamp; each reader words them for its own files.
struct StampMessages {
    const char* not_regular;
    const char* too_large;
    const char* no_time;
};

// How a sector image is refused; the digest of a file in the disc's words
// uses the same texts.
inline constexpr StampMessages image_stamp_messages{
    "Sector image must be a regular file",
    "Sector image size exceeds supported bound",
    "Cannot inspect sector image timestamp",
};
inline constexpr const char* image_changed = "Sector image changed after identity verification";

// A path from UTF-8 text. On this platform the narrow path encoding is the
// bytes themselves, which is UTF-8 for every path the program is given.
std::filesystem::path path_of(const std::string& utf8);

// Status (following links), size within the bound, last-write time; every
// failure is a kov::Fault carrying the matching message.
Stamp stamp_with(const std::filesystem::path& path, const StampMessages& messages);

// A stamp of a sector image (also used for any file that is hashed).
Stamp stamp(const std::filesystem::path& path);

// Refuses with the changed-image fault unless a fresh stamp equals `expected`.
void same(const std::filesystem::path& path, const Stamp& expected);

}  // namespace kov::detail
