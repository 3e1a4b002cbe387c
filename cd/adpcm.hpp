// ADPCM voice unit with 64 KiB of sample RAM ($1808-$180E).
// (Placeholder record; the full unit replaces it.)
#pragma once

#include <cstdint>

namespace kov {

struct CdControl;

struct Adpcm {
    bool enabled = false;
    std::uint64_t master_ticks = 0;
    std::uint8_t control = 0;

    std::uint8_t read(std::uint32_t port) { (void)port; return 0xFF; }
    void write(std::uint32_t port, std::uint8_t value, CdControl& cd) { (void)port; (void)value; (void)cd; }
};

}  // namespace kov
