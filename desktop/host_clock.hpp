// The wall clock and sleep that the desktop host paces and times out with.
// A test hands in its own pair so that pacing runs without waiting.
#pragma once

#include <cstdint>
#include <functional>

namespace kov {

struct HostClock {
    std::function<std::uint64_t()> now_ns;         // monotonic nanoseconds
    std::function<void(std::uint64_t)> sleep_ns;  // block for that long

    // The process's monotonic clock and a real sleep.
    static HostClock system();
};

}  // namespace kov
