// Joypad port (placeholder behaviour until the port is built).
#include "core/joypad.hpp"

namespace kov {

std::uint8_t Joypad::read() { return latched; }

void Joypad::write(std::uint8_t value) {
    sel = (value & 1) != 0;
    clr = (value & 2) != 0;
}

}  // namespace kov
