// The machine's master clock. Every device counts time in its ticks, and a
// processor cycle costs 3 of them at the fast speed and 12 at the slow one.
// The crystal runs at six times the NTSC colour subcarrier (315/88 MHz),
// 21477272.7 Hz, which the machine's arithmetic rounds to a whole number.
// It sits in the lowest of the machine's libraries, where the CD unit, the
// sound, the core and the desktop's pacing can all read it.
#pragma once

#include <cstdint>

namespace kov {

inline constexpr std::uint64_t master_clock_hz = 21477273;

}  // namespace kov
