// Title-adapter event matching and transactions, driven by the test-only
// adapter over a guest of our own: which instructions match, the retirement
// and clock guards, what a committed transaction changes (memory, registers,
// bank generations, state, statistics, the event line), and that every kind
// of failure leaves all of it exactly as it was. Expected digests come from
// tests/diagnostics/reference/title_digests.py.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/bus.hpp"
#include "core/step.hpp"
#include "diagnostics/title_adapter_context.hpp"
#include "diagnostics/title_adapter_runtime.hpp"
#include "platform/fault.hpp"
#include "tests/diagnostics/support/test_title_adapter.hpp"
#include "tests/support/fault_text.hpp"
#include "tests/support/layout_edit.hpp"

namespace kov {
namespace {

using test::fault_text;
using test::run_instruction;
using test::test_title_adapter;
using test::TitleMachine;
using Pending = TitleAdapterRuntime::Pending;

// Serves as the argument for step() and as the counter value that one more increment would
// overflow.
constexpr std::uint64_t max_u64 = std::numeric_limits<std::uint64_t>::max();

// Executes one guest instruction through the interpreter, so interpreter_steps grows by one and
// native_steps stays. The retirement cases below count on that when they edit the counters by
// hand.
void step_once(Bus& bus, Cpu& cpu) { step(bus, cpu, max_u64, ExecutionPolicy::interpreter); }

// Everything a transaction may change.
struct Snapshot {
    // The whole physical memory is copied, so a stray write is found at any address and not just
    // at those a handler names.
    std::vector<std::uint8_t> memory;
    std::array<std::uint64_t, bank_count> generations;
    Cpu cpu;
    TitleAdapterStats stats;
    std::vector<std::uint8_t> state;
    std::string last_audit;

    // The defaulted comparison covers every member, so a field added to the struct is compared
    // without a change here.
    bool operator==(const Snapshot&) const = default;
};

// Copies everything out of the bus, the processor and the runtime. The result must not refer to
// any of them, because it is compared after they may have changed.
Snapshot snapshot(const Bus& bus, const Cpu& cpu, const TitleAdapterRuntime& runtime) {
    return {std::vector<std::uint8_t>(bus.memory.get(), bus.memory.get() + physical_bytes),
            bus.bank_generation,
            cpu,
            runtime.stats(),
            std::vector<std::uint8_t>(runtime.state().begin(), runtime.state().end()),
            runtime.last_audit_json()};
}

// A blob with these counters and a zero state, for commit_restore.
std::vector<std::uint8_t> blob_with(const TitleAdapterStats& stats) {
    const TitleAdapterSpec spec = test_title_adapter();
    // A fresh runtime writes the header and the sixteen zero state bytes, so only the counters
    // have to be patched and the framing is right by construction.
    TitleAdapterRuntime donor(&spec, "enhanced", "");
    std::vector<std::uint8_t> bytes = donor.checkpoint_state();
    // The five counters start at offset 16, eight bytes each, lowest byte first. They need not
    // agree with one another: a case may ask for the maximum of transactions with no matched
    // event, because the blob goes straight to commit_restore(), which accepts such counters.
    for (int i = 0; i < 8; ++i) {
        bytes[16 + i] = static_cast<std::uint8_t>(stats.matched_events >> (8 * i));
        bytes[24 + i] = static_cast<std::uint8_t>(stats.transactions >> (8 * i));
        bytes[32 + i] = static_cast<std::uint8_t>(stats.ram_bytes_changed >> (8 * i));
        bytes[40 + i] = static_cast<std::uint8_t>(stats.register_writes >> (8 * i));
        bytes[48 + i] = static_cast<std::uint8_t>(stats.consumed_retirements >> (8 * i));
    }
    return bytes;
}

// A runtime whose handler is whatever the test puts in `handler`.
struct Harness {
    TitleMachine m;
    // Does nothing by default, so a test that only looks at matching or at the guards need not set
    // a handler.
    std::function<void(TitleAdapterContext&)> handler = [](TitleAdapterContext&) {};
    // Counted before the handler runs, so a call that ends in a fault is included. Zero therefore
    // means that the handler was never entered.
    int calls = 0;
    std::unique_ptr<TitleAdapterRuntime> runtime;

    explicit Harness(const char* mode = "enhanced", const char* settings = "a=1,b=2") {
        // The lambda captures this and looks up the handler member at the time of each call. A
        // test can thus exchange the handler between two instructions without building a new
        // runtime, but a Harness must stay where it was constructed.
        const TitleAdapterSpec spec = test_title_adapter([this](TitleAdapterContext& context) {
            ++calls;
            handler(context);
        });
        runtime = std::make_unique<TitleAdapterRuntime>(&spec, mode, settings);
    }
    // Runs the instruction at the current pc, which then moves on. A test that wants load-a a
    // second time has to set pc back to E000 first.
    void run() { run_instruction(*runtime, m.bus, m.cpu); }
};

TEST(TitleAdapterMatching, AnInstructionMatchesOnlyUnderItsMappingLatchAndBytes) {
    struct Case {
        const char* name;
        std::function<void(TitleMachine&)> change;
        // The position of the event in the adapter's list: 0 is load-a, 1 is store-a and 2 is
        // load-a-81. Pending::no_event stands for no match.
        std::uint32_t expected_event;
    };
    // Each change departs from the machine's start, where load-a matches, in one respect. All
    // eight mapping registers have to agree, not only the one the code is fetched through:
    // changing mpr[3] is enough to lose the match. The latch is compared with the event's
    // selector, which is 0.
    const Case cases[] = {
        {"load-a under bank 80", [](TitleMachine&) {}, 0},
        {"load-a-81: the same pc under bank 81", [](TitleMachine& m) { m.cpu.mpr[7] = 0x81; }, 2},
        {"store-a", [](TitleMachine& m) { m.cpu.pc = 0xE002; }, 1},
        {"no event at this pc", [](TitleMachine& m) { m.cpu.pc = 0xE001; }, Pending::no_event},
        {"an MPR the code does not depend on", [](TitleMachine& m) { m.cpu.mpr[3] = 0x85; }, Pending::no_event},
        {"another mapper latch", [](TitleMachine& m) { test::LayoutEdit(m.bus).mapper_latch() = 1; },
         Pending::no_event},
        {"an operand byte differs",
         [](TitleMachine& m) {
             // Address 100001 is the second byte of bank 80, the operand of the instruction at
             // E000. It becomes 43 in place of 42 while the opcode stays, so a match on the opcode
             // alone would be caught here.
             const std::uint8_t other = 0x43;
             m.bus.load(0x100001, &other, 1);
         },
         Pending::no_event},
        {"the code's bank is neither RAM nor ROM",
         [](TitleMachine& m) {
             // The mapping register and the pc still agree with the event; only the kind of the
             // bank has changed.
             m.bus.map_banks(0x80, 0x80, BankKind::io);
         },
         Pending::no_event},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        c.change(h.m);
        // Only before() is called. Matching is decided on the state ahead of the instruction, so
        // nothing needs to be executed.
        EXPECT_EQ(h.runtime->before(h.m.bus, h.m.cpu).event, c.expected_event);
    }
}

TEST(TitleAdapterMatching, APendingRecordsTheSiteAndTheProcessorBeforeTheInstruction) {
    Harness h;
    // Distinct values for the register and for the two step counts, so that a field filled from
    // the wrong source is noticed.
    h.m.cpu.a = 7;
    h.m.cpu.native_steps = 11;
    h.m.cpu.interpreter_steps = 22;
    h.m.cpu.mpr[7] = 0x81;
    const Pending pending = h.runtime->before(h.m.bus, h.m.cpu);
    EXPECT_EQ(pending.event, 2u);
    EXPECT_EQ(pending.native_steps, 11u);
    EXPECT_EQ(pending.interpreter_steps, 22u);
    // Bank 81 starts at 81 * 2000 = 102000 (hex), so the two source bytes of E000 lie at 102000
    // and 102001. The pending holds physical addresses as well as the bytes found there.
    const TitleSourceSite site{0xE000, test::mpr_bank81, 0, 2, {0x102000, 0x102001}, {0xA9, 0x42}};
    EXPECT_EQ(pending.site, site);
    // Register A is still 7 although the instruction loads 42: the record is taken before
    // execution. The last two values are the ticks and cycles the machine starts with, which
    // after() uses to detect a clock that went backwards.
    const TitleCpuState before{7, 0, 0, 0x04, 0xFF, 0xE000, test::mpr_bank81, 1000, 100};
    EXPECT_EQ(pending.before, before);
}

TEST(TitleAdapterMatching, AnArcadeCardWindowNeverMatches) {
    Bus bus;
    bus.configure_system_card(SystemCardProfile::super, std::vector<std::uint8_t>(0x40000, 0xA9), 0);
    bus.configure_arcade_card_duo(0);
    Cpu cpu;
    cpu.mpr = test::mpr_bank80;
    cpu.mpr[7] = 0x40;  // the card's first port window
    cpu.pc = 0xE000;
    TitleAdapterSpec spec = test_title_adapter();
    // The event gets the processor's own mapping, including the window in the last slot. The
    // mapping can then no longer be the reason for a mismatch, which leaves the kind of bank.
    spec.events[0].mpr = cpu.mpr;
    const TitleAdapterRuntime runtime(&spec, "enhanced", "");
    EXPECT_EQ(runtime.before(bus, cpu).event, Pending::no_event);
}

TEST(TitleAdapterMatching, ARuntimeThatIsNotEnabledNeitherMatchesNorChecks) {
    const TitleAdapterSpec spec = test_title_adapter();
    for (const char* mode : {"pristine", "inert"}) {
        SCOPED_TRACE(mode);
        TitleMachine m;
        // An enabled runtime faults in before() on this total, since the maximum plus 1 does not
        // fit. Getting through here shows that the guard is skipped along with the matching.
        m.cpu.native_steps = max_u64;  // the retired total would overflow
        m.cpu.interpreter_steps = 1;
        TitleAdapterRuntime runtime = std::string(mode) == "inert" ? TitleAdapterRuntime(nullptr, "pristine", "")
                                                                   : TitleAdapterRuntime(&spec, "pristine", "");
        const Pending pending = runtime.before(m.bus, m.cpu);
        EXPECT_EQ(pending.event, Pending::no_event);
        // The counts stay zero although the processor's are not: a runtime that is not enabled
        // does not even record them.
        EXPECT_EQ(pending.native_steps, 0u);
        EXPECT_EQ(pending.interpreter_steps, 0u);
        // Wrong in two ways for an enabled runtime: index 9 is beyond the three events, and 5
        // interpreter steps are more than the processor's 1. after() has to return without looking
        // at either.
        Pending bogus;
        bogus.event = 9;
        bogus.interpreter_steps = 5;  // above the processor's: regressed
        const Snapshot before = snapshot(m.bus, m.cpu, runtime);
        EXPECT_EQ(fault_text([&] { runtime.after(bogus, m.bus, m.cpu); }), "(no fault)");
        EXPECT_EQ(snapshot(m.bus, m.cpu, runtime), before);
    }
}

TEST(TitleAdapterTransaction, RetirementGuardsWithAndWithoutAnEvent) {
    {
        SCOPED_TRACE("nothing retired: no handler, no error");
        Harness h;
        // No instruction runs between the two calls. An event did match, but with both counters
        // unchanged after() must return quietly and leave the event uncounted.
        const Pending pending = h.runtime->before(h.m.bus, h.m.cpu);
        h.runtime->after(pending, h.m.bus, h.m.cpu);
        EXPECT_EQ(h.calls, 0);
        EXPECT_EQ(h.runtime->stats().matched_events, 0u);
    }
    {
        SCOPED_TRACE("two instructions retired without an event");
        Harness h;
        h.m.cpu.pc = 0xE001;  // no event here
        const Pending pending = h.runtime->before(h.m.bus, h.m.cpu);
        ASSERT_EQ(pending.event, Pending::no_event);
        // The limit of one instruction holds without a matching event too: with two retired, one
        // of them was never shown to before() and might have been an event.
        h.m.cpu.interpreter_steps += 2;
        EXPECT_EQ(fault_text([&] { h.runtime->after(pending, h.m.bus, h.m.cpu); }),
                  "title adapter requires one retired instruction");
    }
    {
        SCOPED_TRACE("one retired without an event: nothing happens");
        Harness h;
        h.m.cpu.pc = 0xE001;
        const Pending pending = h.runtime->before(h.m.bus, h.m.cpu);
        // Only the native count grows here. An instruction counts as retired whichever of the two
        // counters records it.
        ++h.m.cpu.native_steps;
        h.runtime->after(pending, h.m.bus, h.m.cpu);
        EXPECT_EQ(h.calls, 0);
    }
    {
        SCOPED_TRACE("the same pending twice");
        Harness h;
        const Pending pending = h.runtime->before(h.m.bus, h.m.cpu);
        step_once(h.m.bus, h.m.cpu);
        h.runtime->after(pending, h.m.bus, h.m.cpu);
        EXPECT_EQ(h.runtime->stats().consumed_retirements, 1u);
        // The first call raised the consumed count to 1, and the retired total is still 1. Only a
        // total above the consumed count is accepted, so the handler cannot run twice for one
        // instruction.
        EXPECT_EQ(fault_text([&] { h.runtime->after(pending, h.m.bus, h.m.cpu); }),
                  "title adapter retirement already consumed");
        EXPECT_EQ(h.calls, 1);
    }
    {
        SCOPED_TRACE("a restored consumed count at the retired total, then above it");
        Harness h;
        // The restored count of 1 is met by the first instruction, whose retired total is also 1,
        // so it is refused as already consumed.
        h.runtime->commit_restore(blob_with({0, 0, 0, 0, 1}));
        EXPECT_EQ(fault_text([&] { h.run(); }), "title adapter retirement already consumed");
        EXPECT_EQ(h.calls, 0);
        EXPECT_EQ(h.runtime->stats().matched_events, 0u);
        // The refused run had already executed the instruction, so pc has moved on and the total
        // stays at 1. The next run from E000 brings it to 2, which is above the consumed count.
        h.m.cpu.pc = 0xE000;
        h.run();  // retired total 2
        EXPECT_EQ(h.calls, 1);
        EXPECT_EQ(h.runtime->stats().consumed_retirements, 2u);
    }
    {
        SCOPED_TRACE("a retired total that overflows ahead of the instruction");
        Harness h;
        h.m.cpu.native_steps = max_u64;
        h.m.cpu.interpreter_steps = 1;
        // before() itself adds the two counters, so this is found ahead of the instruction and no
        // pending is made.
        EXPECT_EQ(fault_text([&] { h.runtime->before(h.m.bus, h.m.cpu); }), "title adapter retirement total overflow");
    }
}

// Every refusal of after(), with a handler that would have changed RAM, a
// register and the state: nothing of it, and nothing else, may change.
TEST(TitleAdapterTransaction, EveryFailureLeavesTheMachineAndTheRuntimeAsTheyWere) {
    // One edit of each kind: state, RAM and a register. The second argument of write_ram_u8() and
    // the first of set_a() are the values expected there; A holds 42 (hex) because load-a has just
    // loaded it.
    const auto stage_all = [](TitleAdapterContext& c) {
        c.state()[3] = 9;
        c.write_ram_u8(0x1F0020, 0, 0x55);
        c.set_a(0x42, 0x10);
    };
    using Setup = std::function<void(TitleMachine&, TitleAdapterRuntime&, Pending&)>;
    struct Case {
        const char* name;
        std::function<void(TitleAdapterContext&)> handler;
        // Runs between the instruction and after(), where it can upset the machine, the runtime or
        // the pending.
        Setup setup;
        std::string expected;
    };
    const Setup none = [](TitleMachine&, TitleAdapterRuntime&, Pending&) {};
    const Case cases[] = {
        {"the handler's own fault after staging",
         [&](TitleAdapterContext& c) {
             // All three edits are accepted before the fault comes, so the case fails if any of
             // them is applied at once and not held back until the commit.
             stage_all(c);
             throw Fault("handler gave up");
         },
         none, "handler gave up"},
        {"a staging fault the handler lets through",
         [&](TitleAdapterContext& c) {
             stage_all(c);
             // Address 1FE000 is the start of bank FF, the hardware page, where a write would
             // reach a device and not memory.
             c.write_ram_u8(0x1FE000, 0, 1);
         },
         none, "title adapter requires ordinary volatile RAM"},
        {"a wrong expected byte after a good one",
         [&](TitleAdapterContext& c) {
             stage_all(c);
             // The byte holds 0, not 77. The earlier edits had the right expected values and must
             // be dropped all the same.
             c.write_ram_u8(0x100100, 0x77, 1);
         },
         none, "title adapter RAM expected-byte mismatch"},
        {"a wrong expected register value",
         [&](TitleAdapterContext& c) {
             stage_all(c);
             // X is 0 at this point, so an expected value of 1 cannot hold. The check on registers
             // works like the one on RAM.
             c.set_x(1, 2);
         },
         none, "title adapter register expected-value mismatch"},
        {"matched events at their maximum", [](TitleAdapterContext&) {},
         [](TitleMachine&, TitleAdapterRuntime& r, Pending&) { r.commit_restore(blob_with({max_u64, 0, 0, 0, 0})); },
         "title adapter statistics overflow"},
        {"transactions at their maximum", stage_all,
         [](TitleMachine&, TitleAdapterRuntime& r, Pending&) { r.commit_restore(blob_with({0, max_u64, 0, 0, 0})); },
         "title adapter statistics overflow"},
        {"changed bytes at their maximum", stage_all,
         [](TitleMachine&, TitleAdapterRuntime& r, Pending&) { r.commit_restore(blob_with({0, 0, max_u64, 0, 0})); },
         "title adapter statistics overflow"},
        {"register writes at their maximum", stage_all,
         [](TitleMachine&, TitleAdapterRuntime& r, Pending&) { r.commit_restore(blob_with({0, 0, 0, max_u64, 0})); },
         "title adapter statistics overflow"},
        {"the generation of a mirror bank at its maximum", stage_all,
         [](TitleMachine& m, TitleAdapterRuntime&, Pending&) { m.bus.bank_generation[0xFB] = max_u64; },
         "title adapter statistics overflow"},
        {"step counters below the pending's", stage_all,
         [](TitleMachine&, TitleAdapterRuntime&, Pending& p) { p.interpreter_steps += 2; },
         "title adapter retirement counters regressed"},
        {"two instructions retired", stage_all,
         [](TitleMachine& m, TitleAdapterRuntime&, Pending&) { ++m.cpu.interpreter_steps; },
         "title adapter requires one retired instruction"},
        {"both counters grew", stage_all,
         [](TitleMachine& m, TitleAdapterRuntime&, Pending&) { ++m.cpu.native_steps; },
         "title adapter requires one retired instruction"},
        {"an event index outside the list", stage_all,
         [](TitleMachine&, TitleAdapterRuntime&, Pending& p) { p.event = 3; }, "invalid title adapter pending event"},
        {"ticks before the instruction's", stage_all,
         [](TitleMachine& m, TitleAdapterRuntime&, Pending&) { m.cpu.ticks = 999; },
         "title adapter guest clock regressed"},
        {"cycles before the instruction's", stage_all,
         [](TitleMachine& m, TitleAdapterRuntime&, Pending&) { m.cpu.cycles = 99; },
         "title adapter guest clock regressed"},
        {"a retired total that overflows", stage_all,
         [](TitleMachine& m, TitleAdapterRuntime&, Pending& p) {
             // The interpreter count is made equal to the processor's and the native count goes up
             // by exactly one, so the check for a single retired instruction passes. Only then
             // does the sum overflow: the native maximum plus the steps the interpreter has
             // already taken.
             p.interpreter_steps = m.cpu.interpreter_steps;
             p.native_steps = max_u64 - 1;
             m.cpu.native_steps = max_u64;
         },
         "title adapter retirement total overflow"},
        {"a retirement already consumed", stage_all,
         [](TitleMachine&, TitleAdapterRuntime& r, Pending&) { r.commit_restore(blob_with({0, 0, 0, 0, 5})); },
         "title adapter retirement already consumed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        // A first transaction, so that statistics, state and the last audit
        // line are not in their initial form.
        h.handler = [](TitleAdapterContext& context) {
            context.state()[0] = 1;
            context.write_ram_u8(0x1F0010, 0, 0x11);
        };
        h.run();
        ASSERT_EQ(h.runtime->stats().transactions, 1u);
        h.handler = c.handler;
        h.m.cpu.pc = 0xE000;
        // The pending is taken from an undisturbed machine and must match load-a. Otherwise a case
        // could end for want of an event and not by the refusal it names.
        Pending pending = h.runtime->before(h.m.bus, h.m.cpu);
        ASSERT_EQ(pending.event, 0u);
        step_once(h.m.bus, h.m.cpu);
        // After the step and before the snapshot. A setup may replace the counters and the state
        // or edit the processor, and those edits belong to the starting point, not to what after()
        // did.
        c.setup(h.m, *h.runtime, pending);
        const Snapshot before = snapshot(h.m.bus, h.m.cpu, *h.runtime);
        EXPECT_EQ(fault_text([&] { h.runtime->after(pending, h.m.bus, h.m.cpu); }), c.expected);
        // Equality with the snapshot covers memory, bank generations, registers, statistics, state
        // and the last event line together. The line must still be that of the first transaction.
        EXPECT_TRUE(snapshot(h.m.bus, h.m.cpu, *h.runtime) == before);
    }
}

TEST(TitleAdapterTransaction, ACommitAppliesEveryEditAndWritesTheEventLine) {
    Harness h;
    // A frame number other than zero, so that its appearance in the handler's view and in the
    // event line means something.
    h.m.bus.vdc.video_output.frames = 7;
    std::string reads;
    h.handler = [&](TitleAdapterContext& c) {
        // Collected inside the handler, where the context is valid, and compared after the run. A
        // is 0 before the instruction and 66, which is 42 in hex, after it, so the handler sees
        // both sides.
        reads = c.event().name + " a=" + std::to_string(c.setting("a")) + " before.a=" +
                std::to_string(c.before().a) + " after.a=" + std::to_string(c.after().a) +
                " ticks=" + std::to_string(c.ticks()) + " frame=" + std::to_string(c.frame()) +
                " source=" + std::to_string(c.source().physical[0]);
        c.state()[0] = 1;
        c.write_ram_u16(0x1F2010, 0x0000, 0x1234);  // bank F9, a mirror of work RAM
        c.write_ram_u8(0x100100, 0, 0);             // listed, changes nothing
        // A register edit names the value the instruction left, 42, and replaces it with 43.
        // Giving the value from before the instruction, 0, would be a mismatch.
        c.set_a(0x42, 0x43);
        c.set_x(0, 0);
    };
    const auto generations = h.m.bus.bank_generation;
    h.run();
    // LDA # is 2 cycles at 3 ticks each, from 1000.
    EXPECT_EQ(reads, "load-a a=1 before.a=0 after.a=66 ticks=1006 frame=7 source=1048576");
    // The write went to 1F2010 and shows at 1F0010, since the mirror banks share one memory. The
    // low byte 34 is at the lower address.
    EXPECT_EQ(h.m.bus.memory[0x1F0010], 0x34);
    EXPECT_EQ(h.m.bus.memory[0x1F0011], 0x12);
    EXPECT_EQ(h.m.cpu.a, 0x43);
    for (std::uint32_t bank = 0; bank < bank_count; ++bank) {
        // Four banks show the same work RAM, and each goes up by 2: one for each byte that
        // changed. Bank 80 stays as it was, although an edit in it was listed, because that edit
        // kept the value.
        const bool work_ram = bank >= 0xF8 && bank <= 0xFB;
        EXPECT_EQ(h.m.bus.bank_generation[bank], generations[bank] + (work_ram ? 2 : 0)) << bank;
    }
    // Two changed bytes out of three listed, and one register write out of two. Edits that keep
    // the old value are left out of the statistics.
    EXPECT_EQ(h.runtime->stats(), (TitleAdapterStats{1, 1, 2, 1, 1}));
    EXPECT_EQ(h.runtime->state()[0], 1);
    // All edits are listed in the order they were made, the unchanged ones included, with numbers
    // in decimal. The RAM addresses are the ones the handler gave: 2039824 is 1F2010, the mirror,
    // not the base address where the byte is stored. The value 67 for A is the 43 set by the
    // handler.
    EXPECT_EQ(h.runtime->last_audit_json(),
              "{\"schema\":1,\"execution\":\"enhanced\",\"adapter\":\"test-adapter\","
              "\"binding_sha256\":\"51292aa5c2fc605dc50e6ef53e0b81dbc453b8f631f671d6d2badd72bd07809d\","
              "\"event\":\"load-a\",\"pc\":57344,\"mpr\":[255,248,128,129,130,131,132,128],\"selector\":0,"
              "\"physical\":[1048576,1048577],"
              "\"source_sha256\":\"cbe2c1b12c041724981fca812af530c8cea0143ff11858019ecea99725ca756b\","
              "\"ticks\":1006,\"frame\":7,"
              "\"ram\":[{\"physical\":2039824,\"before\":0,\"after\":52},{\"physical\":2039825,\"before\":0,"
              "\"after\":18},{\"physical\":1048832,\"before\":0,\"after\":0}],"
              "\"registers\":[{\"name\":\"a\",\"before\":66,\"after\":67},{\"name\":\"x\",\"before\":0,\"after\":0}],"
              "\"state_before_sha256\":\"374708fff7719dd5979ec875d56cd2286f6d3cf7ec317a3b25632aab28ec37bb\","
              "\"state_after_sha256\":\"4cbbd8ca5215b8d161aec181a74b694f4e24b001d5b081dc0030ed797a8973e0\","
              "\"changed\":true}");
}

TEST(TitleAdapterTransaction, WhatCountsAsAChange) {
    Harness h;
    h.handler = [](TitleAdapterContext& c) { c.state()[0] = 1; };
    h.run();  // load-a: the state alone changes
    // A change of state alone makes a transaction, with no RAM bytes and no register writes
    // counted.
    EXPECT_EQ(h.runtime->stats(), (TitleAdapterStats{1, 1, 0, 0, 1}));
    const std::string state_line = h.runtime->last_audit_json();
    EXPECT_NE(state_line.find("\"ram\":[],\"registers\":[],"), std::string::npos);
    EXPECT_NE(state_line.find("\"changed\":true}"), std::string::npos);

    const auto generations = h.m.bus.bank_generation;
    h.handler = [](TitleAdapterContext& c) {
        c.write_ram_u8(0x1F0030, 0, 0);
        c.set_y(0, 0);
    };
    h.m.cpu.pc = 0xE000;
    h.run();  // load-a again, with edits that keep every value
    // The second event is matched and its retirement consumed, but it is no transaction, since
    // nothing took a new value. Matched events can therefore outnumber transactions, as the
    // restore limits allow.
    EXPECT_EQ(h.runtime->stats(), (TitleAdapterStats{2, 1, 0, 0, 2}));
    EXPECT_EQ(h.m.bus.bank_generation, generations);
    const std::string unchanged_line = h.runtime->last_audit_json();
    // An event without a change still replaces the last line, so the line always tells of the
    // latest event that completed.
    EXPECT_NE(unchanged_line, state_line);
    // Two instructions of 6 ticks each, counted from 1000.
    EXPECT_NE(unchanged_line.find("\"ticks\":1012,"), std::string::npos);
    EXPECT_NE(unchanged_line.find("\"ram\":[{\"physical\":2031664,\"before\":0,\"after\":0}]"), std::string::npos);
    EXPECT_NE(unchanged_line.find("\"changed\":false}"), std::string::npos);
}

TEST(TitleAdapterTransaction, AChangedByteRaisesTheGenerationOfEveryBankThatShowsIt) {
    struct Case {
        const char* name;
        std::function<void(TitleMachine&)> prepare;
        std::uint32_t address;
        std::vector<std::uint32_t> banks;
    };
    // Sets the cartridge profile and maps banks 40 to 5F as RAM. Both happen before the
    // generations are copied, so the preparation itself is not counted as a change.
    const auto populous = [](TitleMachine& m) {
        test::LayoutEdit(m.bus).hucard_profile() = HuCardProfile::populous;
        m.bus.map_banks(0x40, 0x5F, BankKind::ram);
    };
    // Bank numbers follow from the address divided by 2000 (hex). 9A001 is in bank 4D, 13 banks
    // above 40. The populous RAM repeats every four banks, and 13 leaves 1, so the banks that show
    // it are 41, 45 and so on up to 5D. Plain RAM at 10E000 is in bank 87 alone.
    const Case cases[] = {
        {"work RAM with its mirrors", [](TitleMachine&) {}, 0x1F0010, {0xF8, 0xF9, 0xFA, 0xFB}},
        {"populous RAM at its base", populous, 0x80000, {0x40, 0x44, 0x48, 0x4C, 0x50, 0x54, 0x58, 0x5C}},
        {"populous RAM through bank 4D", populous, 0x9A001, {0x41, 0x45, 0x49, 0x4D, 0x51, 0x55, 0x59, 0x5D}},
        {"plain RAM", [](TitleMachine&) {}, 0x10E000, {0x87}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        c.prepare(h.m);
        const std::uint32_t address = c.address;
        h.handler = [address](TitleAdapterContext& context) { context.write_ram_u8(address, 0, 0xA5); };
        const auto before = h.m.bus.bank_generation;
        h.run();
        // Starts from a copy of all the generations, so the comparison also fails when a bank
        // outside the list goes up.
        auto expected = before;
        for (const std::uint32_t bank : c.banks) ++expected[bank];
        EXPECT_EQ(h.m.bus.bank_generation, expected);
        // Read back through the address the handler used, which for a mirror is not the base of
        // the RAM. The low byte is the A5 that was written.
        EXPECT_EQ(h.m.bus.peek(address), 0x1A5u);
    }
}

}  // namespace
}  // namespace kov
