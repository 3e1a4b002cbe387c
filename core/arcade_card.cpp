// Arcade Card (placeholder behaviour until the card is built).
#include "core/arcade_card.hpp"

namespace kov {

std::uint8_t ArcadeCard::read_data(std::uint32_t) { return 0xFF; }
void ArcadeCard::write_data(std::uint32_t, std::uint8_t) {}
std::uint8_t ArcadeCard::read_register(std::uint16_t) { return 0xFF; }
void ArcadeCard::write_register(std::uint16_t, std::uint8_t) {}

}  // namespace kov
