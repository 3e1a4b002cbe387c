// Clocks and sleep on POSIX: CLOCK_MONOTONIC, CLOCK_BOOTTIME and nanosleep.
#include "platform/clock.hpp"

#include <cerrno>
#include <ctime>

namespace kov {

// Reads kernel clocks into a timespec and folds it into one integer; seconds are widened to 64
// bits before the multiplication.
std::uint64_t monotonic_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000000ull +
           static_cast<std::uint64_t>(now.tv_nsec);
}

std::uint64_t milliseconds_since_start_up() {
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    // The division drops part milliseconds: 12 s and 345678901 ns give 12345.
    return static_cast<std::uint64_t>(now.tv_sec) * 1000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
}

void sleep_ns(std::uint64_t duration_ns) {
    timespec want{};
    // nanosleep rejects a nanosecond part of a full second, so 2500000000 becomes 2 s and
    // 500000000 ns.
    want.tv_sec = static_cast<time_t>(duration_ns / 1000000000ull);
    want.tv_nsec = static_cast<long>(duration_ns % 1000000000ull);
    timespec left{};
    while (nanosleep(&want, &left) != 0 && errno == EINTR) want = left;
}

}  // namespace kov
