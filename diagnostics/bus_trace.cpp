// Recording side of the bus-event trace: the per-step calls with their limits
// and stop reasons, the access events, and the thread-slot attachment.
#include "diagnostics/bus_trace.hpp"

#include <exception>
#include <string_view>
#include <utility>

#include "core/bus.hpp"
#include "core/opcode_table.hpp"
#include "platform/clock.hpp"
#include "platform/fault.hpp"
#include "platform/sha256.hpp"

namespace kov {

namespace detail {

// Records what the processor does on the bus, step by step, until a limit or a stop reason ends
// the window. attach takes the starting state and puts the trace in the thread's slot; step_opened
// then adds a call, access adds events to the newest call, and step_finished or step_abandoned
// closes it. An access therefore needs a call opened before it. A stop noted in mid-step takes
// effect when the call closes, where detach_when_done frees the slot and keeps the records.
std::string work_ram_sha256(const Bus& bus) {
    // Only a machine emptied by a whole-machine replacement has no memory.
    if (bus.memory == nullptr) throw Fault("bus trace work RAM is unavailable");
    return text_sha256(std::string_view(reinterpret_cast<const char*>(&bus.memory[work_ram_base]),
                                        bank_bytes));
}

BusTraceSource bus_trace_source(const Bus& bus, const Cpu& cpu) {
    BusTraceSource source;
    source.pc = cpu.pc;
    source.mpr = cpu.mpr;
    const std::uint32_t opcode = bus.peek(mapped_address(cpu.mpr, cpu.pc));
    // A peek of 0 means unreadable, so the low eight bits alone are the byte. Here the source
    // keeps pc and MPRs but has length 0 and is not present.
    if (opcode == 0) return source;
    source.length = opcode_lengths[opcode & 0xFF];
    // "kov-bus-source-1", pc (LE), MPR0..7, length, then per byte its
    // physical address (LE) and value.
    std::string digest_input = "kov-bus-source-1";
    digest_input += static_cast<char>(cpu.pc & 0xFF);
    digest_input += static_cast<char>(cpu.pc >> 8);
    for (const std::uint8_t m : cpu.mpr) digest_input += static_cast<char>(m);
    digest_input += static_cast<char>(source.length);
    for (std::uint32_t k = 0; k < source.length; ++k) {
        const auto logical = static_cast<std::uint16_t>(cpu.pc + k);
        // Each byte is mapped on its own because an instruction may cross a bank: after pc 0x1FFF
        // in MPR0 comes 0x2000 in MPR1. The 16-bit cast above wraps 0xFFFF to 0x0000.
        const std::uint32_t physical = mapped_address(cpu.mpr, logical);
        const std::uint32_t byte = bus.peek(physical);
        // Returns a fresh source, so no half-filled bytes or addresses remain from the earlier
        // rounds.
        if (byte == 0) return BusTraceSource{cpu.pc, cpu.mpr, {}, {}, 0, false, {}};
        source.physical[k] = physical;
        source.bytes[k] = static_cast<std::uint8_t>(byte);
        // Four bytes, lowest first: 0x1F0010 goes in as 10 00 1F 00. Changing the order or width
        // changes every digest.
        for (unsigned shift = 0; shift < 32; shift += 8) digest_input += static_cast<char>(physical >> shift);
        digest_input += static_cast<char>(byte);
    }
    source.present = true;
    source.sha256 = text_sha256(digest_input);
    return source;
}

}  // namespace detail

BusTrace::BusTrace(BusTraceLimits limits) : BusTrace(limits, &monotonic_ns) {}

BusTrace::BusTrace(BusTraceLimits limits, Clock clock) : limits_(limits), clock_(std::move(clock)) {
    using L = BusTraceLimits;
    // Checked before the reservations below, so an oversized limit is refused rather than
    // allocated.
    if (limits.calls < 1 || limits.calls > L::max_calls || limits.events < 1 || limits.events > L::max_events ||
        limits.retired < 1 || limits.retired > L::max_retired || limits.wall_ms < 1 ||
        limits.wall_ms > L::max_wall_ms || !clock_) {
        throw Fault("invalid finite bus trace limits");
    }
    calls_.reserve(limits.calls);
    events_.reserve(limits.events);
}

BusTrace::~BusTrace() {
    // The slot is compared first so that destroying this trace does not remove another one
    // attached on the thread.
    if (detail::bus_trace_slot.observer == static_cast<detail::BusTraceHooks*>(this)) {
        detail::attach_bus_trace(nullptr, nullptr, nullptr);
    }
}

void BusTrace::attach(Bus& bus, Cpu& cpu) {
    if (detail::bus_trace_slot.observer != nullptr || ever_attached()) {
        throw Fault("bus trace recorder cannot attach twice or overlap on this thread");
    }
    // Taken into a local before any member changes, since it throws when the machine has no
    // memory. ever_attached looks at the stored digest, so after such a failure attach may be
    // tried again.
    std::string digest = detail::work_ram_sha256(bus);
    initial_ = cpu;
    initial_wram_sha256_ = std::move(digest);
    bus_ = &bus;
    cpu_ = &cpu;
    start_ns_ = clock_();
    // Filling the slot comes last: the hooks use bus_ and start_ns_, which must be set by then.
    detail::attach_bus_trace(this, &bus, &cpu);
}

// Ends recording but keeps calls, events and the stop reason for the output. The slot is cleared
// only if it holds this trace, so a second call does no harm.
void BusTrace::detach() {
    if (detail::bus_trace_slot.observer == static_cast<detail::BusTraceHooks*>(this)) {
        detail::attach_bus_trace(nullptr, nullptr, nullptr);
    }
    bus_ = nullptr;
    cpu_ = nullptr;
    step_open = false;
    fetch_depth = 0;
}

void BusTrace::record_stop(std::string_view reason) noexcept {
    // The first reason wins; later ones follow from a window that is already ending. stop_ is a
    // view, so the text must have static lifetime.
    if (stop_.empty()) stop_ = reason;
}

// The limit is in milliseconds and the clock in nanoseconds: a limit of 5 is reached at 5000000.
bool BusTrace::wall_reached() const { return clock_() - start_ns_ >= limits_.wall_ms * 1000000; }

bool BusTrace::step_allowed(const Cpu&) {
    if (wall_reached()) {
        record_stop(bus_trace_stop::wall_limit);
        detach();
        return false;
    }
    if (calls_.size() == limits_.calls) {
        record_stop(bus_trace_stop::cancelled);
        return false;
    }
    return true;
}

// Copies the whole processor, whose counters are the baseline for the differences in close_call.
void BusTrace::step_opened(const Cpu& cpu) {
    BusTraceCall call;
    call.ordinal = calls_.size() + 1;
    call.entry_ticks = cpu.ticks;
    call.entry_cycles = cpu.cycles;
    call.entry_clock_divisor = cpu.clock_divisor;
    call.source = detail::bus_trace_source(*bus_, cpu);
    call.entry = cpu;
    call.entry_wram_sha256 = detail::work_ram_sha256(*bus_);
    // The call is still stored and runs to its end; the recorded stop detaches the trace when it
    // closes.
    if (!call.source.present) record_stop(bus_trace_stop::source_mismatch);
    calls_.push_back(std::move(call));
}

// Needs bus_ for the end digest, so it has to run before any detach.
void BusTrace::close_call(const Cpu& cpu, Exit exit) {
    BusTraceCall& call = calls_.back();
    call.exit = exit;
    call.end_ticks = cpu.ticks;
    call.end_cycles = cpu.cycles;
    call.end_clock_divisor = cpu.clock_divisor;
    call.end = cpu;
    try {
        call.end_wram_sha256 = detail::work_ram_sha256(*bus_);
    } catch (const std::exception&) {
        // The call is kept without its end digest; the trace ends here.
        call.end_wram_sha256.clear();
        record_stop(bus_trace_stop::fault);
    }
    // The processor's counters run on across calls, so the share of this one is a difference: 100
    // at entry and 101 at the end give 1.
    call.native = cpu.native_steps - call.entry.native_steps;
    call.interpreted = cpu.interpreter_steps - call.entry.interpreter_steps;
    call.irq = cpu.irq_entries - call.entry.irq_entries;
    call.block_bytes = cpu.block_bytes - call.entry.block_bytes;
    retired_ += call.native + call.interpreted;
    if (wall_reached()) record_stop(bus_trace_stop::wall_limit);
}

void BusTrace::detach_when_done() {
    // A reached call or instruction limit leaves stop_ empty, so the caller's reason applies.
    // Limits are tested between steps only: with a limit of 100, 98 retired plus a call of 5 ends
    // at 103.
    if (calls_.size() >= limits_.calls || retired_ >= limits_.retired || !stop_.empty()) detach();
}

void BusTrace::step_finished(const Bus&, const Cpu& cpu, Exit exit) {
    close_call(cpu, exit);
    detach_when_done();
}

void BusTrace::step_abandoned(const Cpu& cpu) {
    close_call(cpu, Exit::unsupported_instruction);
    // The step returned no exit of its own, so this flag is what sets it apart from a real
    // unsupported instruction. It also survives when an earlier stop reason keeps fault from being
    // recorded.
    calls_.back().faulted = true;
    record_stop(bus_trace_stop::fault);
    detach_when_done();
}

void BusTrace::access(const Cpu& cpu, BusTraceDirection direction, BusTraceSpace space,
                      std::optional<std::uint16_t> logical, std::uint32_t physical, std::uint8_t value) noexcept {
    // Filling the last place is not yet a stop: with a limit of 3 the third event is stored, and
    // the fourth is dropped and records the reason. The trace stays attached until the step
    // closes.
    if (events_.size() == limits_.events) {
        record_stop(bus_trace_stop::event_limit);
        return;
    }
    BusTraceEvent event;
    event.ordinal = events_.size() + 1;
    event.call = calls_.back().ordinal;
    event.ticks = cpu.ticks;
    event.cycles = cpu.cycles;
    event.direction = direction;
    event.space = space;
    // Other spaces have no logical address, so both fields stay empty. The MPRs are copied per
    // event because the guest can remap banks between accesses.
    if (space == BusTraceSpace::mapped) {
        event.logical = logical;
        event.mpr = cpu.mpr;
    }
    event.physical = physical;
    event.value = value;
    events_.push_back(event);  // within the reserved room: never reallocates
}

}  // namespace kov
