// Colour encoder ($0400-$07FF): the 512-entry palette and the control byte.
#pragma once

#include <array>
#include <cstdint>

namespace kov {

struct Vce {
    bool enabled = false;
    std::uint8_t control = 0;
    std::uint16_t address = 0;  // 9 bits
    std::array<std::uint16_t, 512> palette{};
    std::uint64_t reads = 0;
    std::uint64_t writes = 0;

    bool operator==(const Vce&) const = default;

    std::uint8_t read(std::uint16_t offset);
    void write(std::uint16_t offset, std::uint8_t value);
};

}  // namespace kov
