// The HuC6280's on-chip timer and interrupt controller ($0C00-$0FFF and
// $1400-$17FF of the I/O page). The bus decodes the ports and keeps the data
// latch; sampling and taking interrupts belong to the execution step.
#pragma once

#include <cstdint>

namespace kov {

struct Interrupts {
    bool enabled = false;
    bool timer_enabled = false;
    bool timer_pending = false;
    std::uint8_t mask = 0;      // bit 0 IRQ2 (CD), bit 1 IRQ1 (VDC), bit 2 timer
    std::uint8_t external = 0;  // requests from outside the model, same bit order
    std::uint8_t timer_reload = 0;
    std::uint8_t timer_counter = 0;
    std::uint16_t timer_phase = 0;
    std::uint64_t clock = 0;
    std::uint64_t timer_deadline = 0;
    std::uint64_t serviced = 0;
    std::uint64_t reads = 0;
    std::uint64_t writes = 0;

    bool operator==(const Interrupts&) const = default;

    void advance_to(std::uint64_t tick);
    // Value of a $0C00-$0FFF read at processor tick `ticks`, before the bus
    // ORs in bit 7 of its data latch.
    std::uint8_t read_timer(std::uint64_t ticks) const;
    void write_timer(std::uint16_t logical, std::uint8_t value, std::uint64_t ticks);
    void acknowledge_timer();
};

}  // namespace kov
