// Video display controller (placeholder behaviour until the controller is built).
#include "core/vdc.hpp"

#include "core/vce.hpp"

namespace kov {

std::uint8_t Vdc::read(std::uint16_t) { return 0xFF; }
void Vdc::write(std::uint16_t, std::uint8_t) {}
void Vdc::write_vce_control(std::uint8_t) {}
void Vdc::advance(std::uint64_t ticks, const Vce&) { master_ticks += ticks; }

}  // namespace kov
