// Identity of one completed frame and the software effect settings that the
// host applies before upload. The front end fills the stamp for each frame.
#pragma once

#include <cstdint>

namespace kov {

// The largest picture, and stamp extent, the effects take: 8192 on a side
// and 16777216 pixels (so its RGB bytes stay within 48 MiB).
inline constexpr std::uint32_t presentation_max_extent = 8192;
inline constexpr std::uint64_t presentation_max_pixels = 16777216;

struct PresentationStamp {
    std::uint64_t sequence = 0;         // completed-frame number; 0 is never valid
    std::uint64_t completed_ticks = 0;  // master-clock tick of completion
    std::uint64_t scene = 0;
    std::uint64_t epoch = 0;
    std::uint32_t width = 0;   // 1..presentation_max_extent
    std::uint32_t height = 0;  // 1..presentation_max_extent
    std::uint64_t view = 0;
    bool cut = false;

    bool operator==(const PresentationStamp&) const = default;
};

struct PresentationEffectSettings {
    static constexpr std::uint32_t max_percent = 100;

    std::uint32_t softness = 0;     // percent, 0..max_percent
    std::uint32_t persistence = 0;  // percent, 0..max_percent

    bool operator==(const PresentationEffectSettings&) const = default;
    bool valid() const { return softness <= max_percent && persistence <= max_percent; }
};

// Why the last effect pass did or did not blend with the previous output.
enum class PresentationReason : std::uint32_t {
    none = 0,
    first_frame = 1,
    reset = 2,
    missing_reconstruction = 3,
    invalid_reconstruction = 4,
    pixel_mismatch = 5,
    scene_change = 6,
    extent_change = 7,
    epoch_change = 8,
    sequence_gap = 9,
    clock_gap = 10,
    cut = 11,
    repeated_frame = 12,
    view_change = 13,
};

}  // namespace kov
