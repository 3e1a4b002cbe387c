// System Card and Arcade Card profiles (placeholder until the profiles are built).
#include "core/bus.hpp"
#include "platform/fault.hpp"

namespace kov {

void Bus::configure_system_card(SystemCardProfile, const std::vector<std::uint8_t>&, std::uint8_t) {
    throw Fault("System Card setup requires standard or super hardware");
}

void Bus::configure_arcade_card_duo(std::uint8_t) {
    throw Fault("Arcade Card Duo requires an unpowered Super System Card bus");
}

}  // namespace kov
