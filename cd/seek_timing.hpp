// How long the drive's head takes to move between two LBAs, in master-clock
// ticks, under the run's timing profile. The drive and CD audio add it to
// their own delays.
#pragma once

#include <cstdint>

namespace kov {

enum class CdTimingProfile : std::uint8_t {
    fixed = 0,          // every seek costs 150 ms
    vesk_distance = 1,  // calibrated constant-linear-velocity zone model
};

// Whether a stored value is one of the profiles.
constexpr bool known(CdTimingProfile profile) {
    return static_cast<std::uint8_t>(profile) <= static_cast<std::uint8_t>(CdTimingProfile::vesk_distance);
}

// Pure; faults on an unknown profile, and under vesk-distance on an LBA
// beyond the calibrated range (333012).
std::uint64_t cd_seek_ticks(CdTimingProfile profile, std::uint32_t from, std::uint32_t to);

}  // namespace kov
