// Seek times of the fixed and the zone-calibrated profiles.
#include "cd/seek_timing.hpp"

#include "tests/cd/support/disc_files.hpp"
#include "tests/support/fault_text.hpp"

namespace kov {
namespace {

// Milliseconds to master-clock ticks (21477273 Hz), rounded down.
constexpr std::uint64_t ticks(std::uint64_t ms) { return ms * 21477273 / 1000; }

// 150 ms is 3221590.95 ticks, rounded down to 3221590. Distance and direction make no difference,
// and LBA 333013, which the vesk_distance profile refuses, is accepted here.
TEST(SeekTiming, FixedProfileCostsOneHundredFiftyMilliseconds) {
    for (const auto& [from, to] : {std::pair{0u, 0u}, {0u, 333013u}, {449849u, 0u}, {12u, 12u}}) {
        EXPECT_EQ(cd_seek_ticks(CdTimingProfile::fixed, from, to), 3221590u);
    }
}

TEST(SeekTiming, VeskDistanceMatchesWorkedValues) {
    struct Case {
        std::uint32_t from, to;
        std::uint64_t ms;
    };
    // Distances 0 and 1 both cost the 150 ms of the fixed profile. The last three rows run
    // backwards over distances also listed forwards, so direction must not change the cost.
    const Case cases[] = {
        {0, 0, 150},         {0, 1, 150},          {0, 2, 216},     {0, 5, 366},
        {0, 1600, 432},      {0, 6000, 524},       {0, 12572, 852}, {0, 12573, 852},
        {0, 333012, 2508},   {333012, 0, 2508},    {5, 0, 366},     {12573, 0, 852},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to));
        EXPECT_EQ(cd_seek_ticks(CdTimingProfile::vesk_distance, c.from, c.to), ticks(c.ms));
    }
    // Pins the helper itself, since the loop above relies on it: 216 ms is 4639090.968 ticks,
    // which must be cut off and not rounded up.
    EXPECT_EQ(ticks(216), 4639090u);
    EXPECT_EQ(ticks(366), 7860681u);
    EXPECT_EQ(ticks(852), 18298636u);
    EXPECT_EQ(ticks(2508), 53865000u);
}

TEST(SeekTiming, RefusesOutsideTheCalibrationAndUnknownProfiles) {
    // 333012 is the last LBA covered. Both ends of the seek are checked, so the next call swaps
    // them.
    EXPECT_EQ(test::fault_text([] { cd_seek_ticks(CdTimingProfile::vesk_distance, 0, 333013); }),
              "CD vesk-distance timing exceeds calibrated LBA range");
    EXPECT_EQ(test::fault_text([] { cd_seek_ticks(CdTimingProfile::vesk_distance, 333013, 0); }),
              "CD vesk-distance timing exceeds calibrated LBA range");
    EXPECT_EQ(test::fault_text([] { cd_seek_ticks(static_cast<CdTimingProfile>(2), 0, 0); }),
              "invalid CD timing profile");
}

}  // namespace
}  // namespace kov
