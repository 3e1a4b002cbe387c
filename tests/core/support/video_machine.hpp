// Test helpers for the video path: register and palette writes through the
// guest ports, and the usual 256 x 240 display timing.
#pragma once

#include <cstdint>

#include "core/bus.hpp"

namespace kov::test {

// Selects register `number` and writes `value` low byte then high byte.
inline void set_vdc_register(Bus& bus, std::uint8_t number, std::uint16_t value) {
    bus.write_vdc(0, number);
    bus.write_vdc(2, static_cast<std::uint8_t>(value & 0xFF));
    bus.write_vdc(3, static_cast<std::uint8_t>(value >> 8));
}

inline void set_palette(Bus& bus, std::uint16_t index, std::uint16_t colour) {
    bus.vce.write(2, static_cast<std::uint8_t>(index & 0xFF));
    bus.vce.write(3, static_cast<std::uint8_t>(index >> 8));
    bus.vce.write(4, static_cast<std::uint8_t>(colour & 0xFF));
    bus.vce.write(5, static_cast<std::uint8_t>(colour >> 8));
}

// HSR 0x0202, HDR 0x041F, VPR 0x0F02, VDW 239, VCR 4: a 256 x 240 display
// whose first display line is line 17 of the frame.
inline void standard_timing(Bus& bus) {
    set_vdc_register(bus, 10, 0x0202);
    set_vdc_register(bus, 11, 0x041F);
    set_vdc_register(bus, 12, 0x0F02);
    set_vdc_register(bus, 13, 0x00EF);
    set_vdc_register(bus, 14, 0x0004);
}

inline constexpr std::uint64_t frame_ticks_262 = 262ull * 1365;

}  // namespace kov::test
