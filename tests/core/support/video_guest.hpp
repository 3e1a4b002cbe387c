// Test harness: a HuCard machine with the whole video path attached (the
// continuous output, the palette, DMA and the interrupt controller, beside
// the sound generator and joypad a real program also touches), booted
// from the reset vector and run a number of completed frames.
#pragma once

#include <cstdint>
#include <vector>

#include "core/bus.hpp"
#include "core/cpu.hpp"
#include "core/step.hpp"

namespace kov::test {

struct VideoGuestMachine {
    Bus bus;
    Cpu cpu;

    explicit VideoGuestMachine(const std::vector<std::uint8_t>& rom);

    // Steps the processor until `frames` frames have been completed in all;
    // false when the processor stops (any outcome but "executed") or the
    // step limit passes first.
    bool run_frames(std::uint64_t frames, std::uint64_t max_steps = 20'000'000,
                    ExecutionPolicy policy = ExecutionPolicy::interpreter);

    std::uint8_t zp(std::uint8_t offset) const;  // work RAM $2000 + offset
};

}  // namespace kov::test
