// The devices each boot form fits to its machine. The front end's machine
// build, the tests that build machines the way it does and the benchmarks
// all attach them through this one step, so a machine built outside the
// program has the program's hardware.
#pragma once

#include <cstdint>

namespace kov {

class Bus;

enum class BootDevices : std::uint8_t {
    // A raw payload with no System Card firmware: continuous video alone.
    video_only,
    // A HuCard: continuous video, the timer and interrupt controller and the
    // sound generator. A HuCard machine has no CD hardware and no ADPCM.
    hucard,
    // System Card firmware (booted, or loaded as a raw payload): the CD
    // transport first, then the HuCard's three, then the ADPCM unit.
    system_card,
};

// Attaches the set in its order. Every device attaches only while every
// device clock is still at zero, so this runs before any guest time passes;
// the machine's own configuration faults pass unchanged.
void attach_boot_devices(Bus& bus, BootDevices devices);

}  // namespace kov
