// Per-thread observer slots and the step scopes that open and close an
// observer's step window around every execution step.
#include "core/observers.hpp"

#include "core/memory_map.hpp"
#include "platform/fault.hpp"

namespace kov::detail {

void attach_disc_origin(DiscOriginHooks* observer, const Bus* bus, const Cpu* cpu) {
    disc_origin_slot = observer != nullptr ? DiscOriginSlot{observer, bus, cpu} : DiscOriginSlot{};
    // The flag is recomputed from both slots, so emptying this one leaves it true while a bus
    // trace is still attached on the thread.
    observer_attached = disc_origin_slot.observer != nullptr || bus_trace_slot.observer != nullptr;
}

void attach_bus_trace(BusTraceHooks* observer, const Bus* bus, const Cpu* cpu) {
    bus_trace_slot = observer != nullptr ? BusTraceSlot{observer, bus, cpu} : BusTraceSlot{};
    observer_attached = disc_origin_slot.observer != nullptr || bus_trace_slot.observer != nullptr;
}

void invalidate_disc_origin_slow(DiscOriginHooks& observer, std::uint32_t physical, std::uint64_t length) {
    // Testing the start first keeps the subtraction from wrapping. A start of 0x1FFFFF leaves room
    // for one byte, so length 2 throws, while length 0 at exactly 0x200000 passes.
    if (physical > physical_bytes || length > physical_bytes - physical) {
        throw Fault("invalid disc origin invalidate range");
    }
    observer.invalidate(physical, length);
}

void DiscOriginScope::open() {
    if (observer_->step_open) {
        observer_ = nullptr;  // the window belongs to the outer step
        throw Fault("nested disc origin execution");
    }
    observer_->step_open = true;
    observer_->step_opened();
}

void DiscOriginScope::finish_step(Exit exit) {
    if (!observer_->step_open) return;
    // The window closes only after the observer returns: if this call throws, the scope's
    // destructor still finds it open and reports the step as abandoned.
    observer_->step_finished(exit);
    observer_->step_open = false;
}

void DiscOriginScope::abandon() {
    // The destructor always comes here, so after a completed finish the closed window makes this a
    // no-op.
    if (!observer_->step_open) return;
    observer_->step_open = false;
    observer_->step_abandoned();
}

void BusTraceScope::open() {
    if (observer_->step_open) {
        observer_ = nullptr;
        throw Fault("nested bus trace execution call");
    }
    if (!observer_->step_allowed(cpu_)) {
        // With the pointer cleared, finish and the destructor skip a refused step, and the closed
        // window keeps its accesses unrecorded.
        observer_ = nullptr;
        return;
    }
    observer_->step_open = true;
    observer_->step_opened(cpu_);
}

void BusTraceScope::finish_step(Exit exit) {
    if (!observer_->step_open) return;
    // Closed before the call, unlike the disc origin scope, so a throw from it is not followed by
    // an abandon report.
    observer_->step_open = false;
    observer_->step_finished(bus_, cpu_, exit);
}

void BusTraceScope::abandon() {
    if (!observer_->step_open) return;
    observer_->step_open = false;
    observer_->step_abandoned(cpu_);
}

}  // namespace kov::detail
