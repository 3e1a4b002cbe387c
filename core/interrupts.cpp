// Timer and interrupt controller (placeholder behaviour until the timer is built).
#include "core/interrupts.hpp"

namespace kov {

void Interrupts::advance_to(std::uint64_t tick) { clock = tick; }

std::uint8_t Interrupts::read_timer(std::uint64_t) const { return timer_counter; }

void Interrupts::write_timer(std::uint16_t, std::uint8_t, std::uint64_t) {}

void Interrupts::acknowledge_timer() {
    timer_pending = false;
    external &= static_cast<std::uint8_t>(~0x04u);
}

}  // namespace kov
