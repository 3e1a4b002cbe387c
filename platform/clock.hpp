// The host's monotonic wall clock and its sleep. The machine never reads
// these; only the desktop host uses them, to pace frames against real time.
#pragma once

#include <cstdint>

namespace kov {

// Nanoseconds of a monotonic clock whose origin is fixed for the process.
std::uint64_t monotonic_ns();

// Blocks the calling thread for at least the given time; resumes the sleep
// after a signal interrupts it.
void sleep_ns(std::uint64_t duration_ns);

}  // namespace kov
