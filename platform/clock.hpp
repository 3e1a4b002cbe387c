// The host's monotonic wall clocks and its sleep. The machine never reads
// these: the desktop host paces frames against real time, and temporary file
// names carry the time since start-up.
#pragma once

#include <cstdint>

namespace kov {

// Nanoseconds of a monotonic clock whose origin is fixed for the process.
std::uint64_t monotonic_ns();

// Milliseconds since the system started, the time asleep included.
std::uint64_t milliseconds_since_start_up();

// Blocks the calling thread for at least the given time; resumes the sleep
// after a signal interrupts it.
void sleep_ns(std::uint64_t duration_ns);

}  // namespace kov
