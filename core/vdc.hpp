// Video display controller ($0000-$03FF): registers, VRAM and raster.
// (Placeholder record; the full controller replaces it.)
#pragma once

#include <cstdint>

namespace kov {

struct Vce;

struct Vdc {
    bool enabled = false;
    bool irq1 = false;
    bool raster_enabled = false;
    bool queued_access = false;
    std::uint16_t read_buffer = 0;
    std::uint64_t master_ticks = 0;
    std::uint64_t frames = 0;

    std::uint8_t read(std::uint16_t offset);
    void write(std::uint16_t offset, std::uint8_t value);
    void write_vce_control(std::uint8_t value);
    void advance(std::uint64_t ticks, const Vce& vce);
};

}  // namespace kov
