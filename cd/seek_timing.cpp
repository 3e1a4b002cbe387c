// Seek time model. The disc spins at constant linear velocity, so the
// outer zones hold more sectors per revolution and turn more slowly; a seek
// costs a settling time that grows with the tracks crossed, plus half a
// revolution at the destination for short moves.
#include "cd/seek_timing.hpp"

#include <array>

#include "cd/master_clock.hpp"
#include "platform/fault.hpp"

namespace kov {

namespace {

constexpr const char* bad_profile = "invalid CD timing profile";
constexpr const char* out_of_range = "CD vesk-distance timing exceeds calibrated LBA range";

// The fixed profile's seek: 150 ms of master clock, rounded down.
constexpr std::uint64_t fixed_seek_ms = 150;
// A whole zone crossed on the way counts as 1606.48 tracks (hundredths).
constexpr std::uint64_t zone_hundredth_tracks = 160648;

struct Zone {
    std::uint32_t first_lba;
    std::uint32_t last_lba;
    std::uint32_t sectors_per_revolution;
    std::uint32_t period_10us;  // one revolution, in units of 10 microseconds
};

// Measured on the drive: 14 zones covering LBA 0 to 333012 without gaps.
constexpr std::array<Zone, 14> zones{{
    {0, 12572, 10, 13347},
    {12573, 30244, 11, 14682},
    {30245, 49523, 12, 16017},
    {49524, 70408, 13, 17351},
    {70409, 92900, 14, 18686},
    {92901, 116998, 15, 20021},
    {116999, 142703, 16, 21356},
    {142704, 170014, 17, 22690},
    {170015, 198932, 18, 24025},
    {198933, 229456, 19, 25360},
    {229457, 261587, 20, 26695},
    {261588, 295324, 21, 28029},
    {295325, 330668, 22, 29364},
    {330669, 333012, 23, 30699},
}};

constexpr std::uint32_t last_calibrated_lba = zones.back().last_lba;

std::size_t zone_of(std::uint32_t lba) {
    std::size_t z = 0;
    while (lba > zones[z].last_lba) ++z;
    return z;
}

std::uint64_t ms_to_ticks(std::uint64_t ms) { return (ms * master_clock_hz / 8) / 125; }

std::uint64_t vesk_ms(std::uint32_t from, std::uint32_t to) {
    const std::size_t f = zone_of(from);
    const std::size_t z = zone_of(to);
    const Zone& zf = zones[f];
    const Zone& zt = zones[z];
    const std::uint64_t d = from > to ? from - to : to - from;
    const std::uint64_t period = zt.period_10us;

    std::uint64_t hundredths = 0;  // distance D, hundredths of a track
    if (f == z) {
        hundredths = 100 * (d / zt.sectors_per_revolution);
    } else if (f < z) {
        hundredths = 100 * ((zf.last_lba - from) / zf.sectors_per_revolution +
                            (to - zt.first_lba) / zt.sectors_per_revolution) +
                     zone_hundredth_tracks * (z - f - 1);
    } else {
        hundredths = 100 * ((from - zf.first_lba) / zf.sectors_per_revolution +
                            (zt.last_lba - to) / zt.sectors_per_revolution) +
                     zone_hundredth_tracks * (f - z - 1);
    }

    if (d <= 1) return fixed_seek_ms;
    if (d <= 4) return (period + 30000) / 200;
    if (hundredths <= 8000) return (period + 60000) / 200;
    if (hundredths <= 16000) return (period + 73200) / 200;
    if (hundredths <= 64400) return (4000 * period + 1666 * hundredths + 265977400) / 800000;
    return (1666 * hundredths + 1452709600) / 1950000;
}

}  // namespace

std::uint64_t cd_seek_ticks(CdTimingProfile profile, std::uint32_t from, std::uint32_t to) {
    switch (profile) {
    case CdTimingProfile::fixed:
        return ms_to_ticks(fixed_seek_ms);
    case CdTimingProfile::vesk_distance:
        if (from > last_calibrated_lba || to > last_calibrated_lba) throw Fault(out_of_range);
        return ms_to_ticks(vesk_ms(from, to));
    }
    throw Fault(bad_profile);
}

}  // namespace kov
