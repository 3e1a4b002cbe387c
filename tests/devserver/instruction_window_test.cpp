// The instruction probe on its own: which probes may start, when a running
// probe stops and why, the counters it reports, and its guards against a
// location from another run.

#include "devserver/dev_server_error.hpp"
#include "devserver/instruction_window.hpp"
#include "tests/support/fault_text.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

namespace kov {
namespace {

// Element i is the bank held in MPRi, which maps the 8 KiB that begin at i * $2000, so $E000 goes
// through element 7, the 0x00. The update rows build their deviating mappings against this array,
// so a changed value here can turn a row that should match into one that differs.
constexpr std::array<std::uint8_t, 8> boot_mpr = {0xFF, 0xF8, 0x80, 0x81, 0x82, 0x83, 0x84, 0x00};

// The counters come before the mapping here, unlike in DevLocation, so that most calls can leave
// the mapping out. They are running totals and not steps since the start, which is why a probe
// needs a baseline to subtract.
DevLocation at(std::uint16_t pc, std::uint64_t native, std::uint64_t interpreted,
               std::array<std::uint8_t, 8> mpr = boot_mpr) {
    return DevLocation{pc, mpr, native, interpreted};
}

// A refused start is a failed request (kov::Fault); a bad update is the
// server losing track of the run, which must not pass for a fault stop.
std::string server_error_text(const std::function<void()>& action) {
    return test::fault_text<DevServerError>(action);
}

// Both limits are inclusive and neither may be zero: 1 to 100000000 instructions and 1 to
// 10000000000 ticks. The mask must also hold the bit of the register that maps the target. $4000 /
// $2000 is 2, so mask 0x04 is enough, while $2000 belongs to MPR1 and mask 0x01 is refused.
TEST(InstructionProbeStart, NeedsBothBoundsAndTheTargetBanksRegister) {
    const struct {
        std::uint64_t instructions;
        std::uint64_t ticks;
        std::uint16_t pc;
        // Bit i stands for MPRi, so 0x7F selects every register but MPR7.
        std::uint8_t mask;
        bool accepted;
    } rows[] = {
        {1, 1, 0xE000, 0xFF, true},
        {100000000, 10000000000, 0xE000, 0xFF, true},
        {0, 1000, 0xE000, 0xFF, false},
        {100000001, 1000, 0xE000, 0xFF, false},
        {1000, 0, 0xE000, 0xFF, false},
        {1000, 10000000001, 0xE000, 0xFF, false},
        {1000, 1000, 0xE000, 0x7F, false},  // MPR7 maps $E000 and is left out
        {1000, 1000, 0xE000, 0x80, true},
        {1000, 1000, 0x1FFF, 0x01, true},   // MPR0 maps $0000..$1FFF
        {1000, 1000, 0x2000, 0x01, false},
        {1000, 1000, 0x4000, 0x04, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << row.instructions << " " << row.ticks << " " << row.pc << " "
                                        << int(row.mask));
        // An earlier finished probe stays as it was when a start is refused.
        DevInstructionWindow window;
        // With a limit of one instruction, the single native step below ends this probe away from
        // its target. The window then holds a stop state and counts that are not zero, so a
        // refused start that had cleared or overwritten a field before its checks would show in
        // the comparison with the copy.
        window.start(at(0x1000, 0, 0), 0, 0x1000, boot_mpr, 0xFF, 1, 1);
        window.update(at(0x1001, 1, 0), 5);
        const DevInstructionWindow before = window;
        const std::string error = test::fault_text([&] {
            window.start(at(0x4000, 3, 4), 77, row.pc, boot_mpr, row.mask, row.instructions, row.ticks);
        });
        if (row.accepted) {
            EXPECT_EQ(error, test::no_fault);
            EXPECT_EQ(window.state, DevProbeState::running);
            // An accepted start replaces the baseline of the finished probe. The new location and
            // tick differ from the old ones, so a value left over cannot pass.
            EXPECT_EQ(window.baseline, at(0x4000, 3, 4));
            EXPECT_EQ(window.baseline_ticks, 77u);
        } else {
            EXPECT_EQ(error, "instruction probe requires bounded work and target source mapping");
            EXPECT_EQ(window, before);
        }
    }
}

// The target and the mask are written in decimal: 57344 is $E000 and 255 is 0xFF. A probe that was
// never started can be encoded too, and reads idle.
TEST(InstructionProbeJson, JustStartedReadsRunningWithZeroCounts) {
    DevInstructionWindow window;
    EXPECT_EQ(window.json(),
              R"({"schema":1,"state":"idle","native_steps":0,"interpreter_steps":0,"ticks":0,"target_pc":0,"mpr_mask":0})");
    // The baseline is deliberately not zero. The counts still read 0 because they are differences
    // from it, not the totals 50, 60 and 1000.
    window.start(at(0x1234, 50, 60), 1000, 0xE000, boot_mpr, 0xFF, 10, 100);
    EXPECT_EQ(window.json(),
              R"({"schema":1,"state":"running","native_steps":0,"interpreter_steps":0,"ticks":0,"target_pc":57344,"mpr_mask":255})");
}

// Each row starts a probe at native 10, interpreted 20, tick 1000 and pc
// $1000, then feeds one boundary.
TEST(InstructionProbeUpdate, StopsOnTheFirstRuleThatHolds) {
    // This mapping differs from boot_mpr in MPR0 to MPR6 and agrees in MPR7, while other_mpr7
    // differs in MPR7 alone. Together they show that just the registers picked by the mask are
    // compared.
    const std::array<std::uint8_t, 8> other_low = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x00};
    const std::array<std::uint8_t, 8> other_mpr7 = {0xFF, 0xF8, 0x80, 0x81, 0x82, 0x83, 0x84, 0x01};
    // The target is tried first and needs the pc, the masked mapping and at least one step of
    // either kind. Next comes the instruction limit, then the tick limit, and a count equal to its
    // limit already stops. Native and interpreted steps are added: from 10 and 20 to 11 and 21
    // makes two, which meets a limit of 2. Tick 1500 is 500 after the start and meets a limit of
    // 500.
    const struct {
        const char* what;
        std::uint16_t target;
        std::uint8_t mask;
        std::uint64_t instruction_limit;
        std::uint64_t tick_limit;
        DevLocation location;
        std::uint64_t ticks;
        DevProbeState state;
    } rows[] = {
        {"no step yet at its own target", 0x1000, 0xFF, 5, 500, at(0x1000, 10, 20), 1000, DevProbeState::running},
        {"target after one step", 0x1000, 0xFF, 5, 500, at(0x1000, 11, 20), 1004, DevProbeState::reached},
        {"target after an interpreted step", 0x2000, 0xFF, 5, 500, at(0x2000, 10, 21), 1004, DevProbeState::reached},
        {"elsewhere", 0x2000, 0xFF, 5, 500, at(0x2001, 11, 21), 1004, DevProbeState::running},
        {"instruction limit", 0x2000, 0xFF, 2, 500, at(0x2001, 11, 21), 1004, DevProbeState::instruction_limit},
        {"tick limit", 0x2000, 0xFF, 5, 500, at(0x2001, 11, 21), 1500, DevProbeState::tick_limit},
        {"both limits: instructions first", 0x2000, 0xFF, 2, 500, at(0x2001, 12, 20), 1500,
         DevProbeState::instruction_limit},
        {"target beats the instruction limit", 0x2000, 0xFF, 1, 500, at(0x2000, 11, 20), 1004, DevProbeState::reached},
        {"target beats the tick limit", 0x2000, 0xFF, 5, 4, at(0x2000, 11, 20), 1004, DevProbeState::reached},
        {"mapping differs under the mask", 0x2000, 0xFF, 5, 500, at(0x2000, 11, 20, other_mpr7), 1004,
         DevProbeState::running},
        {"mask 0x80 ignores MPR0..MPR6", 0xE123, 0x80, 5, 500, at(0xE123, 11, 20, other_low), 1004,
         DevProbeState::reached},
        {"mask 0x80 compares MPR7", 0xE123, 0x80, 5, 500, at(0xE123, 11, 20, other_mpr7), 1004,
         DevProbeState::running},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Each row needs a fresh window, because a probe that has stopped takes no further
        // updates.
        DevInstructionWindow window;
        window.start(at(0x1000, 10, 20), 1000, row.target, boot_mpr, row.mask, row.instruction_limit,
                     row.tick_limit);
        window.update(row.location, row.ticks);
        EXPECT_EQ(window.state, row.state);
        // The counts are brought up to date whichever rule holds, even when the probe goes on
        // running.
        EXPECT_EQ(window.native_steps, row.location.native_steps - 10);
        EXPECT_EQ(window.interpreter_steps, row.location.interpreter_steps - 20);
        EXPECT_EQ(window.ticks, row.ticks - 1000);
    }
}

TEST(InstructionProbeUpdate, AStoppedProbeKeepsItsResult) {
    DevInstructionWindow window;
    // Without a start there is no baseline to measure from, so an update leaves an idle window
    // equal to a new one.
    window.update(at(0x1000, 5, 5), 5);
    EXPECT_EQ(window, DevInstructionWindow{});

    window.start(at(0x1000, 0, 0), 0, 0x2000, boot_mpr, 0xFF, 1, 100);
    window.update(at(0x1003, 1, 0), 8);
    ASSERT_EQ(window.state, DevProbeState::instruction_limit);
    EXPECT_EQ(window.json(),
              R"({"schema":1,"state":"instruction_limit","native_steps":1,"interpreter_steps":0,"ticks":8,"target_pc":8192,"mpr_mask":255})");
    const DevInstructionWindow stopped = window;
    // This boundary is at the target with the same mapping and higher counters. It would change
    // the state and all three counts if a stopped probe still looked at it.
    window.update(at(0x2000, 9, 9), 50);
    EXPECT_EQ(window, stopped);
}

// Each row puts one counter a single unit below its baseline and leaves the others equal to
// theirs, so each of the three comparisons is tested alone. Equal counters are no regression.
TEST(InstructionProbeUpdate, RefusesCountersFromAnotherRun) {
    const struct {
        const char* what;
        DevLocation location;
        std::uint64_t ticks;
        const char* message;
    } rows[] = {
        {"native steps went back", at(0x1000, 9, 20), 1000, "instruction probe counters regressed"},
        {"interpreted steps went back", at(0x1000, 10, 19), 1000, "instruction probe counters regressed"},
        {"ticks went back", at(0x1000, 10, 20), 999, "instruction probe counters regressed"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        DevInstructionWindow window;
        window.start(at(0x1000, 10, 20), 1000, 0x2000, boot_mpr, 0xFF, 5, 500);
        const DevInstructionWindow before = window;
        EXPECT_EQ(server_error_text([&] { window.update(row.location, row.ticks); }), row.message);
        // The regression check comes before any write, so the window stays whole. The overflow
        // case below differs, as its counts are stored before the sum is checked.
        EXPECT_EQ(window, before);
    }

    // The sum of both step counts no longer fits: the counts are kept, the
    // probe goes on running.
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    DevInstructionWindow window;
    window.start(at(0x1000, 0, 0), 0, 0x2000, boot_mpr, 0xFF, 5, 500);
    // In 64 bits max + 1 wraps to 0, which would read as no step taken. The location is the target
    // itself, so a state that stays running also shows that the sum is checked before the target
    // rule.
    EXPECT_EQ(server_error_text([&] { window.update(at(0x2000, max, 1), 7); }), "instruction probe counter overflow");
    EXPECT_EQ(window.native_steps, max);
    EXPECT_EQ(window.interpreter_steps, 1u);
    EXPECT_EQ(window.ticks, 7u);
    EXPECT_EQ(window.state, DevProbeState::running);
}

}  // namespace
}  // namespace kov
