// HuCard images and memory profiles (placeholder until the profiles are built).
#include "core/bus.hpp"
#include "platform/fault.hpp"

namespace kov {

void Bus::configure_hucard(HuCardProfile, const std::vector<std::uint8_t>&, std::uint8_t) {
    throw Fault("Unknown HuCard board profile");
}

void Bus::select_hucard_bank(std::uint8_t value) { mapper_latch = value & 0x0F; }

}  // namespace kov
