// Hooks through which the diagnostics (disc-origin tracking and the bus-event
// trace) watch the machine. Each observer sits in a per-thread slot together
// with the bus and processor record it was attached for; every hook first
// checks its slot, so with nothing attached a hook costs one thread-local
// load and a branch (an interpreted step makes that test once and then runs
// without the hooks). No hook changes the machine.
#pragma once

#include <cstdint>
#include <optional>

#include "core/cpu.hpp"

namespace kov {

class Bus;

enum class BusTraceDirection : std::uint32_t { read = 0, write = 1 };
enum class BusTraceSpace : std::uint32_t { mapped = 0, fixed_vdc = 1 };

namespace detail {

// What the disc-origin tracker offers the machine. The step window and the
// fetch depth are kept here so that the scopes need no call into the tracker
// to open or nest.
class DiscOriginHooks {
public:
    virtual ~DiscOriginHooks() = default;
    virtual void read(std::uint32_t physical, std::uint8_t value, std::optional<std::uint64_t> disc_offset) = 0;
    virtual void write(std::uint32_t physical, std::uint8_t value) = 0;
    virtual void invalidate(std::uint32_t physical, std::uint64_t length) = 0;
    virtual void step_opened() = 0;
    virtual void step_finished(Exit exit) = 0;
    virtual void step_abandoned() = 0;

    bool step_open = false;
    std::uint32_t fetch_depth = 0;
};

// What the bus-event trace offers the machine.
class BusTraceHooks {
public:
    virtual ~BusTraceHooks() = default;
    // Whether the trace's call and time limits let this step be traced.
    virtual bool step_allowed(const Cpu& cpu) = 0;
    virtual void step_opened(const Cpu& cpu) = 0;
    virtual void step_finished(const Bus& bus, const Cpu& cpu, Exit exit) = 0;
    virtual void step_abandoned(const Cpu& cpu) = 0;
    // Never throws.
    virtual void access(const Cpu& cpu, BusTraceDirection direction, BusTraceSpace space,
                        std::optional<std::uint16_t> logical, std::uint32_t physical,
                        std::uint8_t value) noexcept = 0;

    bool step_open = false;
    std::uint32_t fetch_depth = 0;
};

struct DiscOriginSlot {
    DiscOriginHooks* observer = nullptr;
    const Bus* bus = nullptr;
    const Cpu* cpu = nullptr;
};

struct BusTraceSlot {
    BusTraceHooks* observer = nullptr;
    const Bus* bus = nullptr;
    const Cpu* cpu = nullptr;
};

inline thread_local DiscOriginSlot disc_origin_slot{};
inline thread_local BusTraceSlot bus_trace_slot{};
// Whether either slot holds an observer: one load for the common answer.
inline thread_local bool observer_attached = false;

// Whether anything at all is attached on this thread: the fast paths test
// this once and leave the per-bus checks to an out-of-line report. A build
// for measuring what the hooks cost may compile them out.
#ifdef KOV_OBSERVER_HOOKS_COMPILED_OUT
constexpr bool any_observer() { return false; }
#else
inline bool any_observer() { return observer_attached; }
#endif

// Attaching replaces whatever the calling thread had in that slot; a null
// observer empties it.
void attach_disc_origin(DiscOriginHooks* observer, const Bus* bus, const Cpu* cpu);
void attach_bus_trace(BusTraceHooks* observer, const Bus* bus, const Cpu* cpu);

inline BusTraceHooks* bus_trace(const Bus& bus, const Cpu& cpu) {
    if (!any_observer()) return nullptr;
    const BusTraceSlot& slot = bus_trace_slot;
    return slot.observer != nullptr && slot.bus == &bus && slot.cpu == &cpu ? slot.observer : nullptr;
}

void invalidate_disc_origin_slow(DiscOriginHooks& observer, std::uint32_t physical, std::uint64_t length);

}  // namespace detail

inline detail::DiscOriginHooks* disc_origin(const Bus& bus, const Cpu& cpu) {
    if (!detail::any_observer()) return nullptr;
    const detail::DiscOriginSlot& slot = detail::disc_origin_slot;
    return slot.observer != nullptr && slot.bus == &bus && slot.cpu == &cpu ? slot.observer : nullptr;
}

inline void observe_bus_access(const Bus& bus, const Cpu& cpu, BusTraceDirection direction, BusTraceSpace space,
                               std::optional<std::uint16_t> logical, std::uint32_t physical, std::uint8_t value) {
    detail::BusTraceHooks* trace = detail::bus_trace(bus, cpu);
    if (trace != nullptr && trace->step_open && trace->fetch_depth == 0) {
        trace->access(cpu, direction, space, logical, physical, value);
    }
}

inline void invalidate_disc_origin(const Bus& bus, std::uint32_t physical, std::uint64_t length) {
    if (!detail::any_observer()) return;
    const detail::DiscOriginSlot& slot = detail::disc_origin_slot;
    if (slot.observer != nullptr && slot.bus == &bus) {
        detail::invalidate_disc_origin_slow(*slot.observer, physical, length);
    }
}

namespace detail {

// Opened first around every step.
class DiscOriginScope {
public:
    DiscOriginScope(const Bus& bus, const Cpu& cpu) : observer_(disc_origin(bus, cpu)) {
        if (observer_ != nullptr) open();
    }
    ~DiscOriginScope() {
        if (observer_ != nullptr) abandon();
    }
    DiscOriginScope(const DiscOriginScope&) = delete;
    DiscOriginScope& operator=(const DiscOriginScope&) = delete;
    void finish(Exit exit) {
        if (observer_ != nullptr) finish_step(exit);
    }

private:
    void open();
    void finish_step(Exit exit);
    void abandon();
    DiscOriginHooks* observer_;
};

// Opened second around every step.
class BusTraceScope {
public:
    BusTraceScope(const Bus& bus, const Cpu& cpu) : bus_(bus), cpu_(cpu), observer_(bus_trace(bus, cpu)) {
        if (observer_ != nullptr) open();
    }
    ~BusTraceScope() {
        if (observer_ != nullptr) abandon();
    }
    BusTraceScope(const BusTraceScope&) = delete;
    BusTraceScope& operator=(const BusTraceScope&) = delete;
    void finish(Exit exit) {
        if (observer_ != nullptr) finish_step(exit);
    }

private:
    void open();
    void finish_step(Exit exit);
    void abandon();
    const Bus& bus_;
    const Cpu& cpu_;
    BusTraceHooks* observer_;
};

// Held around opcode and operand fetches (disc origin: counted as fetches)
// and around the nested access of the block-transfer accessors (bus trace:
// nothing recorded inside).
template <class Hooks, Hooks* (*find)(const Bus&, const Cpu&)>
class FetchScope {
public:
    FetchScope(const Bus& bus, const Cpu& cpu) : observer_(find(bus, cpu)) {
        if (observer_ != nullptr) ++observer_->fetch_depth;
    }
    ~FetchScope() {
        if (observer_ != nullptr) --observer_->fetch_depth;
    }
    FetchScope(const FetchScope&) = delete;
    FetchScope& operator=(const FetchScope&) = delete;

private:
    Hooks* observer_;
};

using DiscOriginFetch = FetchScope<DiscOriginHooks, &disc_origin>;
using BusTraceFetch = FetchScope<BusTraceHooks, &bus_trace>;

}  // namespace detail
}  // namespace kov
