// The per-instruction protocol shared by translated code and the
// interpreter: begin, spend time, retire, bring devices up to the processor's
// time, and sample and take interrupts.
#include <algorithm>

#include "core/bus.hpp"
#include "core/instructions.hpp"
#include "platform/fault.hpp"

namespace kov {

void Bus::fault_video_regression() { throw Fault("CPU/video clock regression"); }

void Bus::fault_clock_overflow() { throw Fault("block CPU clock overflow"); }

// Without the interrupt controller a request that would be taken has nowhere
// to go; refuse it rather than run on as if it were masked.
void Bus::sample_without_controller(const Cpu&) const {
    const std::uint8_t requests = requests_without_controller();
    if ((requests & irq_vdc_bit) != 0) throw Fault("unmasked IRQ1 delivery is not implemented");
    if ((requests & irq_cd_bit) != 0) throw Fault("unmasked IRQ2 delivery is not implemented");
}

// 2^18 ticks, about 12 ms: far below the audio output's ten-second work
// bound and its ring of 8192 frames, so a deferred catch-up never faults
// where syncing at every access would not.
constexpr std::uint64_t catch_up_span_ticks = std::uint64_t{1} << 18;

std::uint64_t Bus::catch_up_bound(std::uint64_t now) {
    return now > ~std::uint64_t{0} - catch_up_span_ticks ? now : now + catch_up_span_ticks;
}

std::uint64_t Bus::next_event_tick(std::uint64_t now) const {
    std::uint64_t at = catch_up_bound(now);
    if (vdc.raster_enabled) at = std::min(at, vdc.next_event_tick(vce));
    at = std::min(at, next_sound_event_tick());
    if (interrupts.enabled) at = std::min(at, interrupts.next_event_tick());
    return at;
}

std::uint64_t Bus::next_sound_event_tick() const {
    std::uint64_t at = ~std::uint64_t{0};
    if (audio_output.enabled || cd_control.enabled) {
        at = std::min(at, audio_output.next_event_tick(cd_control));
        at = std::min(at, adpcm.next_event_tick());
        at = std::min(at, cd_control.next_event_tick());
    }
    return at;
}

void Bus::retire_speed(Cpu& cpu, std::uint32_t divisor, bool native) {
    count_retired_speed_change(cpu, divisor, native);
    sync(cpu);
    service_interrupt(cpu);
}

void Bus::clock_cpu(Cpu& cpu, std::uint32_t cycles) {
    if (!count_clocked(cpu, cycles)) fault_clock_overflow();
    sync(cpu);
    sample_interrupt(cpu);
}


void Bus::service_interrupt(Cpu& cpu) {
    if (!interrupts.enabled) return;
    std::uint16_t vector;
    if ((cpu.irq_sampled & irq_timer_bit) != 0 &&
        ((interrupts.external & irq_timer_bit) != 0 || interrupts.timer_pending)) {
        vector = timer_vector;
    } else if ((cpu.irq_sampled & irq_vdc_bit) != 0) {
        vector = irq1_vector;
    } else if ((cpu.irq_sampled & irq_cd_bit) != 0) {
        vector = irq2_vector;
    } else {
        return;
    }
    push(*this, cpu, static_cast<std::uint8_t>(cpu.pc >> 8));
    push(*this, cpu, static_cast<std::uint8_t>(cpu.pc & 0xFF));
    push(*this, cpu, static_cast<std::uint8_t>(cpu.p & ~flag_b));
    cpu.p = static_cast<std::uint8_t>((cpu.p & 0xD3) | flag_i);
    const std::uint8_t low = read(cpu, vector);
    const std::uint8_t high = read(cpu, static_cast<std::uint16_t>(vector + 1));
    cpu.pc = static_cast<std::uint16_t>(low | (high << 8));
    cpu.irq_sampled = 0;
    clock_cpu(cpu, 8);
    cpu.irq_vector = vector;
    ++cpu.irq_entries;
    ++interrupts.serviced;
}

}  // namespace kov
