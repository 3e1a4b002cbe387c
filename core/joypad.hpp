// Joypad port ($1000-$13FF): up to five pads behind an optional multitap.
#pragma once

#include <array>
#include <cstdint>

namespace kov {

struct JoypadPad {
    std::uint32_t buttons = 2;  // pad type: 2 or 6 buttons
    std::uint16_t pressed = 0;  // 12-bit mask of held buttons

    bool operator==(const JoypadPad&) const = default;
};

struct Joypad {
    bool enabled = false;
    bool japanese = true;
    bool cd = false;
    bool multitap = false;
    bool sel = true;
    bool clr = true;
    bool extra = false;
    std::uint32_t selected = 0;
    std::uint8_t latched = 0xF0;
    std::array<JoypadPad, 5> pads{};
    std::uint64_t reads = 0;
    std::uint64_t writes = 0;

    bool operator==(const Joypad&) const = default;

    std::uint8_t read();
    void write(std::uint8_t value);
};

}  // namespace kov
