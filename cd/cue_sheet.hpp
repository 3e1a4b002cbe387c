// The CUE sheet dialect the CUE reader accepts, and the disc layout it
// describes: raw binary files only, MODE1 data in 2048- or 2352-byte sectors
// and CD audio, INDEX 00/01, PREGAP and POSTGAP. Also the path rules that keep
// every file a sheet names inside the sheet's own directory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "cd/file_stamp.hpp"
#include "cd/toc.hpp"

namespace kov::detail::cue {

// One FILE line.
struct Source {
    std::string name;  // as written, '\' turned into '/'
    std::filesystem::path joined_path;
    std::filesystem::path canonical_path;  // every read uses this
    Stamp file_stamp;
    std::uint32_t sector_bytes = 0;  // 0 until the file's first track, then 2048 or 2352
};

// One TRACK line; positions and lengths in frames (sectors).
struct Track {
    std::uint32_t source = 0;
    std::uint32_t index00 = 0;  // frames from the start of the file
    std::uint32_t index01 = 0;
    std::uint32_t pregap = 0;  // PREGAP and POSTGAP are stored in no file
    std::uint32_t postgap = 0;
    std::uint32_t start = 0;   // LBA of INDEX 01
    std::uint32_t frames = 0;  // program frames from INDEX 01
    bool has_index00 = false;
    bool has_index01 = false;
    bool has_pregap = false;
    bool has_postgap = false;
    bool audio = false;
    bool raw = false;  // MODE1/2352: sync and header stored with each sector

    // Frames of the file between INDEX 00 and INDEX 01.
    std::uint32_t stored_pregap() const { return has_index00 ? index01 - index00 : 0; }
};

struct Sheet {
    std::vector<Source> sources;
    std::vector<Track> tracks;
    CdToc toc;  // tracks, count and leadout; the digest is left empty
};

// A track or index number: one or two ASCII digits.
std::uint32_t number(std::string_view token);
// "MM:SS:FF" as a frame count.
std::uint32_t time(std::string_view token);

// Parses checked sheet text (no byte-order mark); resolves and stamps every
// file it names.
Sheet parse(std::string_view text, const std::filesystem::path& cue_canonical_path,
            const std::filesystem::path& cue_directory);

// Canonical path of an existing file; "Cannot resolve CUE source path".
std::filesystem::path resolved(const std::filesystem::path& path);
// Whether `path` lies inside `directory` (both canonical), judged lexically.
bool within(const std::filesystem::path& path, const std::filesystem::path& directory);
// A stamp with the CUE reader's messages.
Stamp stamp(const std::filesystem::path& path);
// The path as UTF-8 text, for file_sha256. On this platform '\' is an
// ordinary file-name character, so the path goes through unchanged.
std::string utf8_path(const std::filesystem::path& path);

}  // namespace kov::detail::cue
