// Arcade Card: 2 MiB of RAM reached through four address ports (banks 40-43)
// and their registers at $1A00-$1BFF of the I/O page.
// (Placeholder record; the full card replaces it.)
#pragma once

#include <cstdint>
#include <memory>

namespace kov {

struct ArcadeCard {
    std::uint8_t read_data(std::uint32_t port);
    void write_data(std::uint32_t port, std::uint8_t value);
    std::uint8_t read_register(std::uint16_t offset);
    void write_register(std::uint16_t offset, std::uint8_t value);
};

}  // namespace kov
