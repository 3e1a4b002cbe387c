// Timer and interrupt controller: the closed-form timer advance and the
// timer ports. The bus counts the accesses and keeps the data latch.
#include "core/interrupts.hpp"

#include <limits>

#include "platform/fault.hpp"

namespace kov {

namespace {

constexpr std::uint64_t tick_max = std::numeric_limits<std::uint64_t>::max();

// A counter of 0 reads as 0x7F in the last few ticks before it reloads: the
// chip's counter has already begun to wrap there.
constexpr std::uint64_t reload_glimpse_ticks = 15;

}  // namespace

void Interrupts::advance_slow(std::uint64_t tick) {
    if (tick < clock) throw Fault("CPU/timer clock regression");
    if (!timer_enabled || tick < timer_deadline) {
        clock = tick;
        return;
    }
    // Deadlines timer_deadline + 3072 k for k = 0..passed have gone by. Each
    // one decrements the counter, except that a counter of 0 reloads instead
    // and raises the request; from then on the counter cycles with period
    // reload + 1.
    const std::uint64_t passed = (tick - timer_deadline) / timer_period_ticks;
    const std::uint64_t counter = timer_counter;
    if (passed < counter) {
        timer_counter = static_cast<std::uint8_t>(counter - (passed + 1));
    } else {
        timer_pending = true;
        const std::uint64_t cycle = std::uint64_t{timer_reload} + 1;
        timer_counter = static_cast<std::uint8_t>(timer_reload - (passed - counter) % cycle);
    }
    // timer_deadline + passed * 3072 <= tick cannot carry; the last period can.
    const std::uint64_t last = timer_deadline + passed * timer_period_ticks;
    if (last > tick_max - timer_period_ticks) throw Fault("timer clock overflow");
    timer_deadline = last + timer_period_ticks;
    clock = tick;
}

std::uint8_t Interrupts::read_timer(std::uint64_t ticks) const {
    if (timer_counter != 0) return timer_counter;
    std::uint64_t remaining = timer_phase;
    if (timer_enabled) remaining = timer_deadline > ticks ? timer_deadline - ticks : 0;
    return remaining <= reload_glimpse_ticks ? timer_count_mask : 0;
}

void Interrupts::write_timer(std::uint16_t logical, std::uint8_t value, std::uint64_t ticks) {
    if ((logical & 1) == 0) {
        // The reload takes effect at the next reload or start; the running
        // count is left alone.
        timer_reload = value & timer_count_mask;
        return;
    }
    const bool start = (value & 1) != 0;
    if (start == timer_enabled) return;
    if (start) {
        if (ticks > tick_max - timer_period_ticks) throw Fault("timer clock overflow");
        timer_counter = timer_reload;
        timer_deadline = ticks + timer_period_ticks;
    } else {
        timer_deadline = 0;
    }
    timer_enabled = start;
    timer_phase = static_cast<std::uint16_t>(timer_period_ticks);
}

void Interrupts::acknowledge_timer() {
    timer_pending = false;
    external &= static_cast<std::uint8_t>(~irq_timer_bit);
}

}  // namespace kov
