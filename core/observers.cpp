// Per-thread observer slots and the step scopes that open and close an
// observer's step window around every execution step.
#include "core/observers.hpp"

#include "platform/fault.hpp"

namespace kov::detail {

void attach_disc_origin(DiscOriginHooks* observer, const Bus* bus, const Cpu* cpu) {
    disc_origin_slot = observer != nullptr ? DiscOriginSlot{observer, bus, cpu} : DiscOriginSlot{};
}

void attach_bus_trace(BusTraceHooks* observer, const Bus* bus, const Cpu* cpu) {
    bus_trace_slot = observer != nullptr ? BusTraceSlot{observer, bus, cpu} : BusTraceSlot{};
}

void invalidate_disc_origin_slow(DiscOriginHooks& observer, std::uint32_t physical, std::uint64_t length) {
    constexpr std::uint64_t space = 0x200000;
    if (physical > space || length > space - physical) {
        throw Fault("invalid disc origin invalidate range");
    }
    observer.invalidate(physical, length);
}

DiscOriginScope::DiscOriginScope(const Bus& bus, const Cpu& cpu) : observer_(disc_origin(bus, cpu)) {
    if (observer_ == nullptr) return;
    if (observer_->step_open) {
        observer_ = nullptr;  // the window belongs to the outer step
        throw Fault("nested disc origin execution");
    }
    observer_->step_open = true;
    observer_->step_opened();
}

void DiscOriginScope::finish(Exit exit) {
    if (observer_ == nullptr || !observer_->step_open) return;
    observer_->step_finished(exit);
    observer_->step_open = false;
}

DiscOriginScope::~DiscOriginScope() {
    if (observer_ == nullptr || !observer_->step_open) return;
    observer_->step_open = false;
    observer_->step_abandoned();
}

BusTraceScope::BusTraceScope(const Bus& bus, const Cpu& cpu) : bus_(bus), cpu_(cpu), observer_(bus_trace(bus, cpu)) {
    if (observer_ == nullptr) return;
    if (observer_->step_open) {
        observer_ = nullptr;
        throw Fault("nested bus trace execution call");
    }
    if (!observer_->step_allowed(cpu)) {
        observer_ = nullptr;
        return;
    }
    observer_->step_open = true;
    observer_->step_opened(cpu);
}

void BusTraceScope::finish(Exit exit) {
    if (observer_ == nullptr || !observer_->step_open) return;
    observer_->step_open = false;
    observer_->step_finished(bus_, cpu_, exit);
}

BusTraceScope::~BusTraceScope() {
    if (observer_ == nullptr || !observer_->step_open) return;
    observer_->step_open = false;
    observer_->step_abandoned(cpu_);
}

}  // namespace kov::detail
