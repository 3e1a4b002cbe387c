// The processor's side of the video display controller's port timing: the
// queued-mode slot wait and the ST0/ST1/ST2 store.
#include "core/bus.hpp"
#include "core/observers.hpp"
#include "core/opcode_table.hpp"
#include "platform/fault.hpp"

namespace kov {

void Bus::wait_vdc(Cpu& cpu, std::uint32_t port, bool write) {
    if (!vdc.raster_enabled || !vdc.queued_access) return;
    sync(cpu);
    if (!vdc.vram_wait_required(port, write) || !vdc.busy()) return;
    // The processor stalls in 3-tick steps, taking interrupts as they come,
    // until the controller has found a slot for the pending transfer.
    constexpr std::uint64_t step_ticks = 3;
    std::uint64_t waited = 0;
    do {
        if (waited >= vdc_wait_limit_ticks) throw Fault("VDC queued access did not obtain a slot within eight frames");
        if (cpu.ticks > ~std::uint64_t{0} - step_ticks || cpu.vdc_wait_ticks > ~std::uint64_t{0} - step_ticks) {
            throw Fault("VDC wait clock overflow");
        }
        cpu.ticks += step_ticks;
        cpu.vdc_wait_ticks += step_ticks;
        waited += step_ticks;
        sync(cpu);
        sample_interrupt(cpu);
    } while (vdc.busy());
}

// ST0, ST1 and ST2 take the same cycles. With queued access some of them
// pass before the store waits for the controller's slot and one after it is
// written; the instruction retires the rest.
constexpr std::uint32_t vdc_store_cycles = operation_cycles(Op::st0);
static_assert(operation_cycles(Op::st1) == vdc_store_cycles && operation_cycles(Op::st2) == vdc_store_cycles);
constexpr std::uint32_t vdc_store_cycles_to_slot = 2;
constexpr std::uint32_t vdc_store_cycles_after_write = 1;
static_assert(vdc_store_cycles >= vdc_store_cycles_to_slot + vdc_store_cycles_after_write);

std::uint32_t Bus::write_vdc(Cpu& cpu, std::uint8_t port, std::uint8_t value) {
    if (!vdc.enabled) throw Fault("VDC profile is disabled");
    std::uint32_t left = vdc_store_cycles;
    if (vdc.queued_profile()) {
        clock_cpu(cpu, vdc_store_cycles_to_slot);
        wait_vdc(cpu, port, true);
        vdc.write(port, value);
        clock_cpu(cpu, vdc_store_cycles_after_write);
        left = vdc_store_cycles - vdc_store_cycles_to_slot - vdc_store_cycles_after_write;
    } else {
        sync(cpu);
        vdc.write(port, value);
    }
    observe_bus_access(*this, cpu, BusTraceDirection::write, BusTraceSpace::fixed_vdc, std::nullopt, port & 3u, value);
    return left;
}

void Bus::write_vdc(std::uint32_t port, std::uint8_t value) {
    if (!vdc.enabled) throw Fault("VDC profile is disabled");
    vdc.write(port, value);
}

}  // namespace kov
