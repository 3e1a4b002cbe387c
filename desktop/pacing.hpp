// Frame pacing: where a guest master-clock tick should fall in wall-clock
// time, measured from one anchor so that rounding never accumulates.
#pragma once

#include <cstdint>

#include "cd/master_clock.hpp"

namespace kov {

// 3601 seconds of guest time: beyond this the anchor is considered stale.
inline constexpr std::uint64_t pacing_stale_ticks = 3601 * master_clock_hz;
// A single sleep never exceeds 100 ms, so a paced loop wakes often.
inline constexpr std::uint64_t pacing_max_sleep_ns = 100000000;
// Lateness beyond 250 ms also counts as a pacing reset.
inline constexpr std::uint64_t pacing_reset_lateness_ns = 250000000;

enum class PacingOutcome : std::uint32_t {
    on_time = 0,
    start = 1,
    paused = 2,
    ticks_backwards = 3,
    clock_backwards = 4,
    stale_anchor = 5,
    target_overflow = 6,
    late = 7,
};

struct PacingPlan {
    std::uint64_t sleep_ns = 0;
    std::uint64_t lateness_ns = 0;
    std::uint32_t outcome = 0;  // a PacingOutcome
};

struct HostPacer {
    bool anchored = false;
    std::uint64_t anchor_ticks = 0;
    std::uint64_t anchor_ns = 0;
    std::uint64_t last_ticks = 0;
    std::uint64_t last_ns = 0;

    PacingPlan plan(std::uint64_t ticks, std::uint64_t now_ns, bool paused);
};

}  // namespace kov
