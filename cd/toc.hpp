// A disc's table of contents: up to 99 tracks (start LBA and type), the
// leadout and the digest of the image it describes; and the "KOV_TOC" text
// descriptor that gives one on its own. The drive answers READ TOC from it.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "cd/disc_geometry.hpp"
#include "platform/field_walk.hpp"

namespace kov {

struct CdToc {
    // Two BCD digits of track number.
    static constexpr std::uint32_t max_tracks = 99;
    // The leadout at the last address of the time axis.
    static constexpr std::uint32_t max_leadout_lba = last_msf_lba;
    static constexpr std::uint8_t audio_type = 0;
    static constexpr std::uint8_t data_type = 4;

    struct Track {
        std::uint32_t lba = 0;  // the INDEX 01 position
        std::uint8_t type = data_type;

        template <typename F, typename... R>
        static constexpr void walk(F&& f, R&... r) {
            f("lba", r.lba...);
            f("type", r.type...);
        }
        template <typename F> void visit(F&& f) { walk(f, *this); }
        template <typename F> void visit(F&& f) const { walk(f, *this); }
        bool operator==(const Track& other) const { return same_state(*this, other); }
    };

    // Entry i describes track i + 1; entries from track_count on mean nothing.
    std::array<Track, max_tracks> tracks{};
    std::uint32_t track_count = 0;
    std::uint32_t leadout_lba = 0;
    std::string image_sha256;  // 64 lower-case hexadecimal characters, or empty

    // Throws kov::Fault unless the table is one a disc can have.
    void validate() const;

    // The counts and the digest before the 99 entries, as a checkpoint carries them.
    template <typename F, typename... R>
    static constexpr void walk(F&& f, R&... r) {
        f("track_count", r.track_count...);
        f("leadout_lba", r.leadout_lba...);
        f("image_sha256", r.image_sha256...);
        f("tracks", r.tracks...);
    }
    template <typename F> void visit(F&& f) { walk(f, *this); }
    template <typename F> void visit(F&& f) const { walk(f, *this); }
    bool operator==(const CdToc& other) const { return same_state(*this, other); }
};

// Reads and validates a "KOV_TOC 1" descriptor; `path` is UTF-8.
CdToc read_toc(const std::string& path);

}  // namespace kov
