// Bus-event trace recorder: its limits and stop reasons, the calls it opens
// around steps (with their source and work-RAM digests), the events of data
// accesses, block transfers and fixed-VDC stores, and the thread slot.
#include "diagnostics/bus_trace.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/bus.hpp"
#include "core/step.hpp"
#include "tests/core/support/guest_machine.hpp"
#include "tests/support/fault_text.hpp"

namespace kov {
namespace {

using test::fault_text;
using test::GuestMachine;

// All 64 bits set, the largest count a budget can hold, so a step given it does not end with
// Exit::budget. The test of a spent budget passes 0 instead.
constexpr std::uint64_t no_budget = ~std::uint64_t{0};

// SHA-256 of 8192 zero bytes (Python's hashlib).
constexpr const char* zero_wram_sha256 = "9f1dcbc35c350d6027f98be0f5c8b43b42ca52b7604459c0c42be3aa88913d47";
// SHA-256 of 8192 bytes, zero except 0x2A at offset 0x10 (hashlib).
constexpr const char* wram_2a_at_10_sha256 = "b169265ed7e2b3af94e0ad42632a14577e08f335d8ac3ef96de7850baf3f3a97";

// The defaults for events and retirements are the largest the recorder accepts, so a test that
// names only a call count meets the call limit first.
BusTraceLimits limits(std::uint64_t calls, std::uint64_t events = 60000, std::uint64_t retired = 100000,
                      std::uint64_t wall_ms = 60000) {
    return {calls, events, retired, wall_ms};
}

// The code at logical $E000, physical $100000 in the raw-payload layout.
void put_code(GuestMachine& m, const std::vector<std::uint8_t>& code) {
    // Bank $80 times 8192 bytes gives $100000, and MPR7 maps that bank at $E000. Writing the
    // memory directly opens no call and makes no event.
    for (std::size_t i = 0; i < code.size(); ++i) m.bus.memory[0x100000 + i] = code[i];
    m.cpu.pc = 0xE000;
}

// Only the last step's exit is returned, and earlier exits do not stop the loop. A Fault thrown by
// a step passes through to the test.
Exit run(GuestMachine& m, unsigned steps, ExecutionPolicy policy = ExecutionPolicy::interpreter) {
    Exit result = Exit::executed;
    for (unsigned i = 0; i < steps; ++i) result = step(m.bus, m.cpu, no_budget, policy);
    return result;
}

// The digest fields get their full lengths, 40 and 64 characters. final_stop cuts these values
// away, so no comparison here depends on them.
BusTraceMetadata metadata() {
    return {"tessivar", std::string(40, 'a'), std::string(64, 'b'), std::string(64, 'c'), std::string(64, 'd'),
            "consumer-bus-window", std::nullopt};
}

// The "final" line's stop and completeness.
std::string final_stop(const BusTrace& trace, std::string_view stop = "call-limit", bool allow_complete = true) {
    // The stop text passed in is not the last word: tests that leave it at "call-limit" still read
    // "retirement-limit", "event-limit" or "cancelled", because the trace's own reason wins.
    const std::string text = trace.jsonl(metadata(), stop, allow_complete);
    // Searching from the end finds the last line's key even if an earlier line has one too. If the
    // key were absent, substr would throw and the test would fail.
    const std::size_t begin = text.rfind("\"stop\":");
    const std::size_t end = text.find(",\"state\"", begin);
    return text.substr(begin, end - begin);
}

// The parts of an event that tests compare as a list. Ordinal, call, ticks and mapping are left
// out and checked separately where they matter.
struct Access {
    BusTraceDirection direction;
    BusTraceSpace space;
    // Empty for a fixed-VDC store, which does not go through a logical address.
    std::optional<std::uint16_t> logical;
    std::uint32_t physical;
    std::uint8_t value;
    bool operator==(const Access&) const = default;
};

// Keeps the order of recording, so comparing the result with a list checks the sequence as well as
// the contents.
std::vector<Access> accesses(const BusTrace& trace) {
    std::vector<Access> out;
    for (const BusTraceEvent& e : trace.events()) out.push_back({e.direction, e.space, e.logical, e.physical, e.value});
    return out;
}

// Each refused row puts one field just outside its range and leaves the others at 1, so the
// refusal can only come from that field. The ranges start at 1 and end at 10000 calls, 60000
// events, 100000 retirements and 3600000 ms, which is one hour.
TEST(BusTraceLimits, EachLimitIsCheckedAgainstItsRange) {
    struct Row {
        const char* name;
        BusTraceLimits limits;
        bool accepted;
    };
    const Row rows[] = {
        {"smallest", {1, 1, 1, 1}, true},
        {"largest", {10000, 60000, 100000, 3600000}, true},
        {"no calls", {0, 1, 1, 1}, false},
        {"too many calls", {10001, 1, 1, 1}, false},
        {"no events", {1, 0, 1, 1}, false},
        {"too many events", {1, 60001, 1, 1}, false},
        {"no retirements", {1, 1, 0, 1}, false},
        {"too many retirements", {1, 1, 100001, 1}, false},
        {"no wall time", {1, 1, 1, 0}, false},
        {"too much wall time", {1, 1, 1, 3600001}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The constructor itself checks the limits, so no attach is needed. One message serves all
        // four fields, which is why the row name is traced.
        EXPECT_EQ(fault_text([&] { BusTrace trace(row.limits); }),
                  row.accepted ? "(no fault)" : "invalid finite bus trace limits");
    }
}

// Two separate rules share one message: a thread has room for one attached trace, and a trace may
// attach once. The steps below make each rule the sole cause of one refusal.
TEST(BusTraceAttach, OnceInATracesLifeAndOneTracePerThread) {
    GuestMachine m;
    BusTrace first(limits(4));
    BusTrace second(limits(4));
    const std::string refused = "bus trace recorder cannot attach twice or overlap on this thread";
    first.attach(m.bus, m.cpu);
    // Refused because the first trace holds the thread. The failed attempt does not use up the
    // second trace's single attachment, as its later success shows.
    EXPECT_EQ(fault_text([&] { second.attach(m.bus, m.cpu); }), refused);
    first.detach();
    first.detach();  // harmless
    // The thread is free again here, so this refusal comes only from the first trace having been
    // attached before.
    EXPECT_EQ(fault_text([&] { first.attach(m.bus, m.cpu); }), refused);
    EXPECT_EQ(fault_text([&] { second.attach(m.bus, m.cpu); }), "(no fault)");
    EXPECT_TRUE(second.attached());
}

TEST(BusTraceAttach, TheInitialStateIsTakenAtAttach) {
    GuestMachine m;
    put_code(m, {0xEA});
    m.cpu.a = 0x11;
    m.cpu.ticks = 99;
    BusTrace trace(limits(4));
    trace.attach(m.bus, m.cpu);
    // Changing A after the attach shows that initial() holds a copy: it must still read $11.
    m.cpu.a = 0x22;
    EXPECT_EQ(trace.initial().a, 0x11);
    EXPECT_EQ(trace.initial().ticks, 99u);
    // The code byte at physical $100000 lies outside work RAM, so the digest is still that of 8192
    // zero bytes.
    EXPECT_EQ(trace.initial_wram_sha256(), zero_wram_sha256);
}

// Follows one STA through the record: the state before and after, the digests, the tier counts,
// the source bytes and the single event.
TEST(BusTraceRecorder, ACallHoldsItsSourceStatesDigestsAndCounts) {
    GuestMachine m;
    put_code(m, {0x85, 0x10});  // STA $10
    m.cpu.a = 0x2A;
    BusTrace trace(limits(4));
    trace.attach(m.bus, m.cpu);
    // Copied after the attach and before the step, so it is what the call must report as its entry
    // state.
    const Cpu entry = m.cpu;
    ASSERT_EQ(run(m, 1), Exit::executed);
    ASSERT_EQ(trace.calls().size(), 1u);
    const BusTraceCall& call = trace.calls()[0];
    EXPECT_EQ(call.ordinal, 1u);
    EXPECT_EQ(call.entry, entry);
    EXPECT_EQ(call.end, m.cpu);
    EXPECT_EQ(call.entry_ticks, 0u);
    EXPECT_EQ(call.end_ticks, 12u);  // STA zp: 4 cycles of 3 ticks
    EXPECT_EQ(call.end_cycles, 4u);
    EXPECT_EQ(call.entry_clock_divisor, 3u);
    EXPECT_EQ(call.entry_wram_sha256, zero_wram_sha256);
    // Zero page lies at logical $2000, which MPR1 maps to bank $F8. STA $10 therefore changes
    // offset $10 of work RAM, and only the end digest shows it.
    EXPECT_EQ(call.end_wram_sha256, wram_2a_at_10_sha256);
    EXPECT_EQ(call.exit, Exit::executed);
    EXPECT_FALSE(call.faulted);
    EXPECT_EQ(call.native, 0u);
    EXPECT_EQ(call.interpreted, 1u);
    EXPECT_EQ(call.irq, 0u);
    ASSERT_TRUE(call.source.present);
    EXPECT_EQ(call.source.length, 2u);
    EXPECT_EQ(call.source.physical[0], 0x100000u);
    EXPECT_EQ(call.source.physical[1], 0x100001u);
    EXPECT_EQ(call.source.bytes[0], 0x85);
    EXPECT_EQ(call.source.bytes[1], 0x10);
    // hashlib over "kov-bus-source-1", 00 E0, FF F8 80 81 82 83 84 80, 02,
    // 00 00 10 00 85, 01 00 10 00 10.
    EXPECT_EQ(call.source.sha256, "80eea90abd2df440d86a7199853fbdcffb06d39748aca0003cf4fb1f8e1b1bab");
    // The opcode and operand fetches are not events; the store is.
    ASSERT_EQ(trace.events().size(), 1u);
    const BusTraceEvent& event = trace.events()[0];
    EXPECT_EQ(event.ordinal, 1u);
    EXPECT_EQ(event.call, 1u);
    EXPECT_EQ(event.ticks, 0u);  // reported before the instruction's cycles are retired
    EXPECT_EQ(event.mpr, m.cpu.mpr);
    EXPECT_EQ(accesses(trace),
              (std::vector<Access>{{BusTraceDirection::write, BusTraceSpace::mapped, 0x2010, 0x1F0010, 0x2A}}));
    // One call of four is used and no other limit is reached, so the recorder stays on the thread.
    EXPECT_TRUE(trace.attached());
    EXPECT_EQ(trace.retired(), 1u);
}

TEST(BusTraceRecorder, TheCallLimitEndsACompleteWindow) {
    GuestMachine m;
    put_code(m, {0xEA, 0xEA});
    BusTrace trace(limits(1));
    trace.attach(m.bus, m.cpu);
    // The machine runs both NOPs, but the trace lets go after the first call, so the second leaves
    // no record.
    run(m, 2);
    EXPECT_EQ(trace.calls().size(), 1u);
    EXPECT_FALSE(trace.attached());
    // stop() stays empty after a window that filled its calls, unlike after an event, wall, source
    // or fault stop. The final line still names the limit.
    EXPECT_EQ(trace.stop(), "");
    EXPECT_EQ(final_stop(trace), R"("stop":"call-limit","complete":true)");
}

TEST(BusTraceRecorder, TheRetirementLimitEndsACompleteWindowBeforeTheCallLimit) {
    GuestMachine m;
    put_code(m, {0xEA, 0xEA});
    // Two calls are allowed but only one retirement, so the first NOP ends the window with a call
    // to spare.
    BusTrace trace(limits(2, 60000, 1));
    trace.attach(m.bus, m.cpu);
    run(m, 2);
    EXPECT_EQ(trace.calls().size(), 1u);
    EXPECT_FALSE(trace.attached());
    EXPECT_EQ(final_stop(trace), R"("stop":"retirement-limit","complete":true)");
}

TEST(BusTraceRecorder, AGuardMissIsACallThatRetiresNothing) {
    GuestMachine m;
    put_code(m, {0xEA, 0xEA});
    // The call limit of 3 is out of reach, so only the single allowed retirement can end this
    // window.
    BusTrace trace(limits(3, 60000, 1));
    trace.attach(m.bus, m.cpu);
    // The step opens and closes a call without retiring anything. It uses one of the three calls
    // and none of the retirement limit, so the trace stays attached.
    ASSERT_EQ(run(m, 1, ExecutionPolicy::native), Exit::guard_miss);
    ASSERT_EQ(trace.calls().size(), 1u);
    EXPECT_EQ(trace.calls()[0].exit, Exit::guard_miss);
    EXPECT_EQ(trace.calls()[0].native + trace.calls()[0].interpreted, 0u);
    EXPECT_EQ(trace.retired(), 0u);
    EXPECT_TRUE(trace.attached());
    run(m, 1);
    EXPECT_EQ(trace.calls().size(), 2u);
    EXPECT_FALSE(trace.attached());
    EXPECT_EQ(final_stop(trace), R"("stop":"retirement-limit","complete":true)");
}

TEST(BusTraceRecorder, TheRunEndingBeforeEitherLimitIsCancelled) {
    GuestMachine m;
    put_code(m, {0xEA});
    BusTrace trace(limits(5));
    trace.attach(m.bus, m.cpu);
    run(m, 1);
    // Detaching by hand after one of five calls leaves both limits unmet. The window is reported
    // as incomplete even though jsonl was allowed to call it complete.
    trace.detach();
    EXPECT_EQ(final_stop(trace), R"("stop":"cancelled","complete":false)");
}

TEST(BusTraceRecorder, AccessesBeyondTheEventLimitAreDroppedAndTheCallEndsNormally) {
    GuestMachine m;
    put_code(m, {0x85, 0x10, 0x85, 0x11, 0x85, 0x12, 0xEA});  // STA $10; STA $11; STA $12; NOP
    BusTrace trace(limits(10, 2));
    trace.attach(m.bus, m.cpu);
    // Two stores fill the event limit exactly and do not stop the trace. The third store is the
    // one dropped, and its call is still closed with the final CPU state before the trace
    // detaches.
    run(m, 3);
    EXPECT_EQ(trace.events().size(), 2u);
    EXPECT_EQ(trace.stop(), "event-limit");
    ASSERT_EQ(trace.calls().size(), 3u);
    EXPECT_EQ(trace.calls()[2].exit, Exit::executed);
    EXPECT_EQ(trace.calls()[2].end, m.cpu);
    EXPECT_FALSE(trace.attached());
    run(m, 1);
    EXPECT_EQ(trace.calls().size(), 3u);
    EXPECT_EQ(final_stop(trace), R"("stop":"event-limit","complete":false)");
}

TEST(BusTraceRecorder, AnInstructionOutsideRamAndRomHasNoSource) {
    GuestMachine m;
    m.cpu.pc = 0x0000;  // the I/O page through MPR0
    BusTrace trace(limits(5));
    trace.attach(m.bus, m.cpu);
    // The budget is spent: the step ends at once, but the call is opened.
    EXPECT_EQ(step(m.bus, m.cpu, 0, ExecutionPolicy::interpreter), Exit::budget);
    ASSERT_EQ(trace.calls().size(), 1u);
    // The call is kept even though no source could be taken. Readers must check present before
    // using the other source fields.
    EXPECT_FALSE(trace.calls()[0].source.present);
    EXPECT_EQ(trace.stop(), "source-mismatch");
    EXPECT_FALSE(trace.attached());
    EXPECT_EQ(final_stop(trace), R"("stop":"source-mismatch","complete":false)");
}

TEST(BusTraceRecorder, AStepThatThrowsIsAFaultedCall) {
    GuestMachine m;
    put_code(m, {0x85, 0x10, 0x8D, 0x00, 0x40});  // STA $10; STA $4000 into an unmapped bank
    // $4000 divided by the 8 KiB page size is 2, so MPR2 chooses the bank that the second store
    // reaches.
    m.cpu.mpr[2] = 0x10;
    m.cpu.a = 0x2A;
    BusTrace trace(limits(5));
    trace.attach(m.bus, m.cpu);
    run(m, 1);
    // The fault leaves through step and run, and by the time it arrives here the call has already
    // been closed and the trace detached.
    EXPECT_THROW(run(m, 1), Fault);
    ASSERT_EQ(trace.calls().size(), 2u);
    const BusTraceCall& call = trace.calls()[1];
    EXPECT_TRUE(call.faulted);
    // No exit was returned, yet the field holds a value. Only faulted tells this call from one
    // whose step really ended that way.
    EXPECT_EQ(call.exit, Exit::unsupported_instruction);
    EXPECT_EQ(call.end, m.cpu);
    EXPECT_EQ(call.end_wram_sha256, wram_2a_at_10_sha256);
    EXPECT_EQ(trace.stop(), "fault");
    EXPECT_FALSE(trace.attached());
    EXPECT_FALSE(trace.call_open());
    EXPECT_EQ(final_stop(trace), R"("stop":"fault","complete":false)");
}

TEST(BusTraceRecorder, ABlockTransferOfNBytesGives2NEventsBetweenItsStackAccesses) {
    GuestMachine m;
    // TII $2200, $2300, 3
    put_code(m, {0x73, 0x00, 0x22, 0x00, 0x23, 0x03, 0x00});
    // Three different bytes, and different A, X and Y below, make a swapped or repeated access
    // visible in the event list.
    m.bus.memory[0x1F0200] = 0xA1;
    m.bus.memory[0x1F0201] = 0xA2;
    m.bus.memory[0x1F0202] = 0xA3;
    m.cpu.a = 0x0A;
    m.cpu.x = 0x0B;
    m.cpu.y = 0x0C;
    BusTrace trace(limits(5));
    trace.attach(m.bus, m.cpu);
    ASSERT_EQ(run(m, 1), Exit::executed);
    using D = BusTraceDirection;
    constexpr BusTraceSpace mapped = BusTraceSpace::mapped;
    // Y, A and X pushed, the bytes moved one by one, X, A and Y pulled.
    const std::vector<Access> expected = {
        {D::write, mapped, 0x21FF, 0x1F01FF, 0x0C}, {D::write, mapped, 0x21FE, 0x1F01FE, 0x0A},
        {D::write, mapped, 0x21FD, 0x1F01FD, 0x0B}, {D::read, mapped, 0x2200, 0x1F0200, 0xA1},
        {D::write, mapped, 0x2300, 0x1F0300, 0xA1}, {D::read, mapped, 0x2201, 0x1F0201, 0xA2},
        {D::write, mapped, 0x2301, 0x1F0301, 0xA2}, {D::read, mapped, 0x2202, 0x1F0202, 0xA3},
        {D::write, mapped, 0x2302, 0x1F0302, 0xA3}, {D::read, mapped, 0x21FD, 0x1F01FD, 0x0B},
        {D::read, mapped, 0x21FE, 0x1F01FE, 0x0A}, {D::read, mapped, 0x21FF, 0x1F01FF, 0x0C},
    };
    // Twelve events: six for the three bytes, a read and a write each, and six for pushing and
    // pulling the registers.
    EXPECT_EQ(accesses(trace), expected);
    // Counts bytes moved, not events, and leaves the stack accesses out.
    EXPECT_EQ(trace.calls()[0].block_bytes, 3u);
    EXPECT_EQ(trace.calls()[0].source.length, 7u);
}

TEST(BusTraceRecorder, StoresToTheVideoPortsAreFixedVdcEvents) {
    GuestMachine m;
    m.bus.enable_vdc();
    put_code(m, {0x03, 0x05, 0x13, 0x12, 0x23, 0x34});  // ST0 #$05; ST1 #$12; ST2 #$34
    BusTrace trace(limits(5));
    trace.attach(m.bus, m.cpu);
    run(m, 3);
    constexpr auto write = BusTraceDirection::write;
    constexpr auto fixed = BusTraceSpace::fixed_vdc;
    // For these stores the physical field holds the port offset: 0 for ST0, 2 for ST1 and 3 for
    // ST2.
    EXPECT_EQ(accesses(trace), (std::vector<Access>{{write, fixed, std::nullopt, 0, 0x05},
                                                    {write, fixed, std::nullopt, 2, 0x12},
                                                    {write, fixed, std::nullopt, 3, 0x34}}));
    // The instruction fixes the target whatever the mapping registers hold, so the event carries
    // no mapping.
    for (const BusTraceEvent& event : trace.events()) EXPECT_FALSE(event.mpr.has_value());
}

// A clock the test moves by hand; every reading may also advance it.
struct TestClock {
    std::uint64_t now_ns = 0;
    std::uint64_t step_ns = 0;
    BusTrace::Clock clock() {
        // The function keeps a pointer to this object, so a TestClock must outlive its trace. The
        // tests declare it first for that reason.
        return [this] {
            const std::uint64_t reading = now_ns;
            now_ns += step_ns;
            return reading;
        };
    }
};

// The limit of 5 ms is 5,000,000 ns counted from the attach at 0. One nanosecond less still
// records the step; the exact value stops the trace.
TEST(BusTraceRecorder, TheWallLimitStopsTheTraceWhenAStepOpens) {
    GuestMachine m;
    put_code(m, {0xEA, 0xEA, 0xEA});
    TestClock time;
    BusTrace trace(limits(10, 60000, 100000, 5), time.clock());
    trace.attach(m.bus, m.cpu);
    time.now_ns = 4'999'999;
    run(m, 1);
    EXPECT_EQ(trace.calls().size(), 1u);
    EXPECT_TRUE(trace.attached());
    time.now_ns = 5'000'000;
    // The machine still takes this step, but the clock is read before the call opens, so the trace
    // detaches without recording it.
    run(m, 1);
    EXPECT_EQ(trace.calls().size(), 1u);
    EXPECT_EQ(trace.stop(), "wall-limit");
    EXPECT_FALSE(trace.attached());
    EXPECT_EQ(final_stop(trace), R"("stop":"wall-limit","complete":false)");
}

// The call opens at 3 ms, inside the limit of 5 ms, and closes at 6 ms. It is kept whole, and the
// trace stops afterwards.
TEST(BusTraceRecorder, TheWallLimitReachedDuringAStepKeepsThatCall) {
    GuestMachine m;
    put_code(m, {0xEA, 0xEA});
    TestClock time{0, 3'000'000};  // attach at 0, open at 3 ms, finish at 6 ms
    BusTrace trace(limits(10, 60000, 100000, 5), time.clock());
    trace.attach(m.bus, m.cpu);
    run(m, 1);
    EXPECT_EQ(trace.calls().size(), 1u);
    EXPECT_EQ(trace.calls()[0].interpreted, 1u);
    EXPECT_EQ(trace.stop(), "wall-limit");
    EXPECT_FALSE(trace.attached());
}

// The trace holds the thread, but it records only the bus and CPU it was attached to. The other
// machine's STA would otherwise add a call and an event.
TEST(BusTraceRecorder, AnotherMachineOnTheThreadIsNotRecorded) {
    GuestMachine traced;
    GuestMachine other;
    put_code(traced, {0xEA});
    put_code(other, {0x85, 0x10});
    BusTrace trace(limits(5));
    trace.attach(traced.bus, traced.cpu);
    run(other, 1);
    EXPECT_TRUE(trace.calls().empty());
    EXPECT_TRUE(trace.events().empty());
}

}  // namespace
}  // namespace kov
