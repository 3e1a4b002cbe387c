// Programmable sound generator: six wave-table channels behind $0800-$0BFF.
// (Placeholder record; the full generator replaces it.)
#pragma once

#include <cstdint>

namespace kov {

struct Psg {
    bool enabled = false;
    bool clocked = false;
    bool unipolar = true;
    std::uint64_t clock = 0;
    std::uint64_t writes = 0;

    // Power-on register state, as after construction.
    void reset() { *this = Psg{}; }
    void write(std::uint32_t address, std::uint8_t value) { (void)address; (void)value; ++writes; }
    void advance_to(std::uint64_t tick) { clock = tick; }
};

}  // namespace kov
