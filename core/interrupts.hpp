// The HuC6280's on-chip timer and interrupt controller ($0C00-$0FFF and
// $1400-$17FF of the I/O page). The bus decodes the ports and keeps the data
// latch; sampling and taking interrupts belong to the execution step.
#pragma once

#include <cstdint>

#include "platform/field_walk.hpp"

namespace kov {

// The timer counts down once every 1024 cycles of the fast processor clock,
// whatever speed the processor runs at: 1024 x 3 master ticks.
inline constexpr std::uint64_t timer_period_ticks = 3072;

// Request and mask bits of $1402/$1403, lowest priority first.
inline constexpr std::uint8_t irq_cd_bit = 0x01;     // IRQ2
inline constexpr std::uint8_t irq_vdc_bit = 0x02;    // IRQ1
inline constexpr std::uint8_t irq_timer_bit = 0x04;  // timer
inline constexpr std::uint8_t irq_bits = 0x07;
// The timer's reload and counter are 7 bits.
inline constexpr std::uint8_t timer_count_mask = 0x7F;

struct Interrupts {
    bool enabled = false;        // attached; when clear nothing here acts
    bool timer_enabled = false;  // timer running
    bool timer_pending = false;  // timer interrupt request
    std::uint8_t mask = 0;       // disable bits: bit 0 IRQ2 (CD), bit 1 IRQ1 (VDC), bit 2 timer
    std::uint8_t external = 0;   // requests from outside the model, same bit order
    std::uint8_t timer_reload = 0;
    std::uint8_t timer_counter = 0;
    // Ticks to the next decrement as a read of a stopped timer sees them:
    // 3072 after any start or stop, 0 after attachment and power-on.
    std::uint16_t timer_phase = 0;
    std::uint64_t clock = 0;           // master tick the timer has been advanced to
    std::uint64_t timer_deadline = 0;  // master tick of the next decrement; 0 while stopped
    std::uint64_t serviced = 0;        // interrupts taken
    std::uint64_t reads = 0;           // guest reads of the timer and controller ports
    std::uint64_t writes = 0;          // guest writes of the timer and controller ports

    template <typename F, typename... R>
    static constexpr void walk(F&& f, R&... r) {
        f("enabled", r.enabled...);
        f("timer_enabled", r.timer_enabled...);
        f("timer_pending", r.timer_pending...);
        f("mask", r.mask...);
        f("external", r.external...);
        f("timer_reload", r.timer_reload...);
        f("timer_counter", r.timer_counter...);
        f("timer_phase", r.timer_phase...);
        f("clock", r.clock...);
        f("timer_deadline", r.timer_deadline...);
        f("serviced", r.serviced...);
        f("reads", r.reads...);
        f("writes", r.writes...);
    }
    template <typename F> void visit(F&& f) { walk(f, *this); }
    template <typename F> void visit(F&& f) const { walk(f, *this); }
    bool operator==(const Interrupts& other) const { return same_state(*this, other); }

    // Brings the timer to master tick `tick`, over any number of periods at
    // once.
    // Runs at every sync: the common case (no decrement due) stays inline.
    void advance_to(std::uint64_t tick) {
        if (!enabled) return;
        if (tick >= clock && (!timer_enabled || tick < timer_deadline)) {
            clock = tick;
            return;
        }
        advance_slow(tick);
    }
    void advance_slow(std::uint64_t tick);
    // The earliest master tick at which advancing could raise the timer
    // request, the only effect the processor sees without reading a port:
    // the underflow of the running counter. Never while stopped or while
    // the request is already up (only a port write withdraws it); `clock`,
    // meaning at once, where the tick would pass 2^64 - 1.
    std::uint64_t next_event_tick() const {
        if (!enabled || !timer_enabled || timer_pending) return ~std::uint64_t{0};
        const std::uint64_t ahead = std::uint64_t{timer_counter} * timer_period_ticks;
        return timer_deadline > ~std::uint64_t{0} - ahead ? clock : timer_deadline + ahead;
    }
    // Value of a $0C00-$0FFF read at processor tick `ticks`, before the bus
    // ORs in bit 7 of its data latch.
    std::uint8_t read_timer(std::uint64_t ticks) const;
    // A $0C00-$0FFF write: even addresses set the reload, odd ones start or
    // stop the timer.
    void write_timer(std::uint16_t logical, std::uint8_t value, std::uint64_t ticks);
    // A $1403 write: withdraws the timer request.
    void acknowledge_timer();

    // ---- Checks of a stored record; each holds for every state a run reaches ----
    // The mask and request bits, the 7-bit reload and counter, and the
    // remainder a stopped timer shows.
    bool registers_in_range() const {
        return mask <= irq_bits && external <= irq_bits && timer_reload <= timer_count_mask &&
               timer_counter <= timer_count_mask && timer_phase <= timer_period_ticks;
    }
    // A running timer counts next within one period after its clock (a count
    // due now would never be taken); a stopped one has no count due.
    bool timer_deadline_valid() const {
        if (!timer_enabled) return timer_deadline == 0;
        return timer_deadline > clock && timer_deadline - clock <= timer_period_ticks;
    }
};

}  // namespace kov
