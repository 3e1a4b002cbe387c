// The batched view's slow paths: port accesses through the bus.
#include "core/batch_bus.hpp"

#include <algorithm>

namespace kov {

std::uint8_t BatchBus::read_decoded(Cpu& cpu, std::uint16_t logical) {
    const std::uint8_t value = bus_.read(cpu, logical);
    after_port_access(cpu);
    return value;
}

void BatchBus::write_decoded(Cpu& cpu, std::uint16_t logical, std::uint8_t value) {
    bus_.write(cpu, logical, value);
    after_port_access(cpu);
}

// The bus brought every device to the processor's time before the access,
// and the access may have moved their time points and the requests, or
// completed a frame while it waited. On a machine without a
// CD unit a second sync at the same tick changes nothing, so the next time
// point can be taken at once; the CD drive and ADPCM apply some effects of a
// port write only at their next advance (interrupt status, ADPCM flags), so
// with either attached the next opportunity catches up.
void BatchBus::after_port_access(const Cpu& cpu) {
    if (bus_.cd_control.enabled || bus_.adpcm.enabled) {
        next_event_ = 0;
        next_sound_event_ = 0;
    } else {
        next_event_ = bus_.next_event_tick(cpu.ticks);
        next_sound_event_ = std::min(bus_.next_sound_event_tick(), bus_.catch_up_bound(cpu.ticks));
    }
    refresh_requests();
    horizon_ = 0;
}

}  // namespace kov
