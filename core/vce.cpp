// Colour encoder (placeholder behaviour until the encoder is built).
#include "core/vce.hpp"

namespace kov {

std::uint8_t Vce::read(std::uint16_t) { return 0xFF; }

void Vce::write(std::uint16_t, std::uint8_t) {}

}  // namespace kov
