// The processor's side of the video display controller's port timing: the
// queued-mode slot wait and the ST0/ST1/ST2 store.
#include "core/bus.hpp"
#include "core/observers.hpp"
#include "platform/fault.hpp"

namespace kov {

void Bus::wait_vdc(Cpu&, std::uint32_t, bool) {}

std::uint32_t Bus::write_vdc(Cpu& cpu, std::uint8_t port, std::uint8_t value) {
    if (!vdc.enabled) throw Fault("VDC profile is disabled");
    sync(cpu);
    vdc.write(port, value);
    observe_bus_access(*this, cpu, BusTraceDirection::write, BusTraceSpace::fixed_vdc, std::nullopt, port & 3u, value);
    return 5;
}

}  // namespace kov
