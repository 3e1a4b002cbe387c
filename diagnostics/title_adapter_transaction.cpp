// Event matching ahead of an instruction and the all-or-nothing transaction
// behind it: every check runs before the first change, so a refused
// transaction leaves memory, registers, bank generations, state, statistics
// and the last audit line as they were.
#include <algorithm>
#include <array>
#include <limits>

#include "core/bus.hpp"
#include "core/cpu.hpp"
#include "diagnostics/title_adapter_context.hpp"
#include "diagnostics/title_adapter_runtime.hpp"
#include "diagnostics/title_audit_lines.hpp"
#include "platform/fault.hpp"

namespace kov {

namespace {

// Runs an adapter's handler around single instructions. The before method looks for an event at
// the current pc and records the site, registers and step counters; after confirms that one
// instruction retired, lets the handler stage edits, checks them and then applies them. Control
// must pass through the pair for each instruction on the same machine, because after measures
// progress against the counters kept in Pending. The consumed total in the statistics links one
// transaction to the next.
constexpr std::uint64_t max_u64 = std::numeric_limits<std::uint64_t>::max();

// Compares against the room left, because testing the sum itself would come too late: it would
// already have wrapped.
bool adds_without_overflow(std::uint64_t a, std::uint64_t b) { return a <= max_u64 - b; }

TitleCpuState cpu_state(const Cpu& cpu) {
    return {cpu.a, cpu.x, cpu.y, cpu.p, cpu.sp, cpu.pc, cpu.mpr, cpu.ticks, cpu.cycles};
}

// Returns a reference so that the check and the later write use the same mapping from name to
// register. A name other than 'a', 'x' or 'y' selects p.
std::uint8_t& cpu_register(Cpu& cpu, char name) {
    switch (name) {
    case 'a': return cpu.a;
    case 'x': return cpu.x;
    case 'y': return cpu.y;
    default: return cpu.p;
    }
}

std::uint64_t retired_total(std::uint64_t native_steps, std::uint64_t interpreter_steps) {
    if (!adds_without_overflow(native_steps, interpreter_steps)) {
        throw Fault("title adapter retirement total overflow");
    }
    return native_steps + interpreter_steps;
}

}  // namespace

TitleAdapterRuntime::Pending TitleAdapterRuntime::before(const Bus& bus, const Cpu& cpu) const {
    Pending pending;
    if (!enabled_) return pending;
    // The result is dropped; the call is made for its throw, so an overflowing total stops the run
    // ahead of the instruction.
    retired_total(cpu.native_steps, cpu.interpreter_steps);
    pending.native_steps = cpu.native_steps;
    pending.interpreter_steps = cpu.interpreter_steps;

    // Finds the first event whose pc is not below the current one. The loop then walks the
    // neighbours with that same pc, which differ in mapping, latch or bytes.
    auto it = std::lower_bound(event_order_.begin(), event_order_.end(), cpu.pc,
                               [this](std::uint32_t index, std::uint16_t pc) { return spec_.events[index].pc < pc; });
    for (; it != event_order_.end() && spec_.events[*it].pc == cpu.pc; ++it) {
        const TitleEventSpec& event = spec_.events[*it];
        if (event.mpr != cpu.mpr || event.selector != bus.mapper_latch()) continue;
        TitleSourceSite site{cpu.pc, cpu.mpr, bus.mapper_latch(), static_cast<std::uint8_t>(event.source.size())};
        bool matches = true;
        for (std::size_t i = 0; i < event.source.size() && matches; ++i) {
            // Each byte is translated on its own because an instruction may cross into a page with
            // another MPR: at pc 0x5FFF the second byte lies at 0x6000. The cast wraps 0xFFFF to
            // 0x0000.
            const auto logical = static_cast<std::uint16_t>(cpu.pc + i);
            site.physical[i] = mapped_address(cpu.mpr, logical);
            // 0 when the view shows no byte there: an Arcade Card window, or
            // a bank that is neither RAM nor ROM.
            const std::uint32_t seen = bus.peek(site.physical[i]);
            // The test for a missing byte needs the full value, as the low eight bits alone could
            // not tell it from a real zero byte.
            matches = seen != 0 && static_cast<std::uint8_t>(seen) == event.source[i];
            site.bytes[i] = static_cast<std::uint8_t>(seen);
        }
        if (!matches) continue;
        pending.event = *it;
        pending.site = site;
        pending.before = cpu_state(cpu);
        return pending;
    }
    return pending;
}

void TitleAdapterRuntime::after(const Pending& pending, Bus& bus, Cpu& cpu) {
    if (!enabled_) return;
    if (cpu.native_steps < pending.native_steps || cpu.interpreter_steps < pending.interpreter_steps) {
        throw Fault("title adapter retirement counters regressed");
    }
    const std::uint64_t native_grown = cpu.native_steps - pending.native_steps;
    const std::uint64_t interpreted_grown = cpu.interpreter_steps - pending.interpreter_steps;
    // Nothing retired, so there is nothing to react to, and the pending event is dropped without
    // being counted or consumed.
    if (native_grown == 0 && interpreted_grown == 0) return;
    // Two steps of one kind, or one of each, are refused. The second condition also catches two
    // large growths whose sum wraps round to 1.
    if (native_grown + interpreted_grown != 1 || (native_grown != 0 && interpreted_grown != 0)) {
        throw Fault("title adapter requires one retired instruction");
    }
    if (pending.event == Pending::no_event) return;
    if (pending.event >= spec_.events.size()) throw Fault("invalid title adapter pending event");
    if (cpu.ticks < pending.before.ticks || cpu.cycles < pending.before.cycles) {
        throw Fault("title adapter guest clock regressed");
    }
    const std::uint64_t total = retired_total(cpu.native_steps, cpu.interpreter_steps);
    // With 500 consumed, an event at total 500 is refused and one at 501 goes on.
    if (total <= stats_.consumed_retirements) throw Fault("title adapter retirement already consumed");

    const TitleEventSpec& event = spec_.events[pending.event];
    TitleAdapterContext::Impl impl{.runtime = *this,
                                   .settings = setting_values_,
                                   .event = event,
                                   .site = pending.site,
                                   .before = pending.before,
                                   .after = cpu_state(cpu),
                                   .bus = bus,
                                   .frame = bus.vdc.video_output.frames,
                                   .state = state_};
    TitleAdapterContext context(impl);
    // An exception from the handler leaves through here before any staged edit has been applied.
    spec_.handler(context);

    // The handler saw the machine only through const views, but a staged edit
    // is checked against what memory and the registers hold now.
    std::array<std::uint64_t, bank_count> bank_changes{};
    std::uint64_t changed_bytes = 0;
    for (const auto& edit : impl.ram_edits) {
        // The address is resolved again and must equal the one stored when the edit was staged, so
        // a changed mapping is refused as well as a changed byte.
        const std::uint32_t resolved = detail::title_ram_address(bus, edit.requested);
        if (resolved != edit.resolved || bus.memory[resolved] != edit.expected) {
            throw Fault("title adapter RAM expected-byte mismatch");
        }
        // An edit that writes the value already there must still pass the check above, but it
        // counts as no change.
        if (edit.replacement == edit.expected) continue;
        ++changed_bytes;
        // One RAM byte can show in several banks, so each of them gets its own count for the
        // overflow check below.
        bus.for_each_bank_showing(resolved, bank_of(edit.requested),
                                  [&](std::uint32_t bank) { ++bank_changes[bank]; });
    }
    std::uint64_t register_writes = 0;
    for (const auto& edit : impl.register_edits) {
        const std::uint8_t current = cpu_register(cpu, edit.name);
        if (current != edit.expected) throw Fault("title adapter register expected-value mismatch");
        if (edit.replacement != current) ++register_writes;
    }
    // An event that changes nothing still counts as matched and consumes its retirement; only the
    // transaction count depends on this flag.
    const bool changed = changed_bytes != 0 || register_writes != 0 || impl.state != state_;

    bool overflow = stats_.matched_events == max_u64 || !adds_without_overflow(stats_.transactions, changed) ||
                    !adds_without_overflow(stats_.ram_bytes_changed, changed_bytes) ||
                    !adds_without_overflow(stats_.register_writes, register_writes);
    // Generations are tested before the first store, because an overflow found halfway through the
    // edits could not be undone.
    for (std::uint32_t bank = 0; bank < bank_count && !overflow; ++bank) {
        overflow = !adds_without_overflow(bus.bank_generation[bank], bank_changes[bank]);
    }
    if (overflow) throw Fault("title adapter statistics overflow");

    // Building the line can allocate and so throw, which is why it happens before the first write.
    // It also needs the old state_, which is replaced below.
    std::string line = detail::title_event_line(*this, impl, state_, changed);

    // Nothing below can fail. The bus store raises the generations of every
    // bank showing a changed byte, which are the counts gathered above.
    for (const auto& edit : impl.ram_edits) bus.store_ram(edit.requested, edit.replacement);
    for (const auto& edit : impl.register_edits) cpu_register(cpu, edit.name) = edit.replacement;
    state_ = std::move(impl.state);
    ++stats_.matched_events;
    stats_.transactions += changed ? 1 : 0;
    stats_.ram_bytes_changed += changed_bytes;
    stats_.register_writes += register_writes;
    // Set even when nothing changed, so the same retirement can't run the handler again.
    stats_.consumed_retirements = total;
    last_audit_json_ = std::move(line);
}

}  // namespace kov
