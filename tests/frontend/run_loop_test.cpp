// The run loop against fake hosts: when the host service runs, the pause
// loops, scripted input, the audio hand-off and the stop-reason ranking.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <numeric>
#include <vector>

#include "frontend/run_loop.hpp"
#include "frontend/run_report.hpp"
#include "tests/frontend/support/fake_hosts.hpp"
#include "tests/support/scratch_dir.hpp"

namespace kov {
namespace {

// A machine that runs `bra *` from RAM at $E000 forever: every instruction
// costs the same number of ticks.
struct LoopMachine {
    Bus bus;
    Cpu cpu;
    RunSettings settings;
    RunState run;
    // The fake hosts are built from a reference to `cpu`, so `cpu` has to stay declared above
    // `hosts`: members are constructed in declaration order.
    test::FakeHosts hosts{cpu};

    LoopMachine() {
        constexpr std::uint32_t ram_bank = 0x80;
        bus.map_banks(ram_bank, ram_bank, BankKind::ram);
        // Two bytes, opcode and displacement. The displacement 0xFE is -2 and counts from the next
        // instruction at $E002, so the branch lands on $E000 again.
        const std::uint8_t loop[] = {0x80, 0xFE};
        // Banks are 8 KiB, so the bank number shifted by 13 is the physical address: 0x80 << 13 =
        // 0x100000. Mapping that bank through the top register puts its first byte at $E000, where
        // the program counter starts.
        bus.load(ram_bank << 13, loop, sizeof loop);
        bus.enable_joypad(false, false);
        cpu.mpr[7] = ram_bank;
        cpu.pc = 0xE000;
        settings.boot.tier = Tier::hybrid;
        // With the tick budget at its largest value, a test ends through its step limit, a closed
        // window or the wall clock, not through ticks.
        settings.boot.max_ticks = ~std::uint64_t{0};
        // This happens before a test body touches `settings`; limits and input events set
        // afterwards reach the loop through the `settings` argument.
        run = RunState(settings);
    }

    // The `kov::` qualifier is needed because this member hides the free function of the same
    // name.
    void run_loop() { kov::run_loop(bus, cpu, settings, run, hosts); }
};

TEST(RunLoop, HostServiceRunsAtTheFirstBoundaryPastEachServicePoint) {
    LoopMachine m;
    m.settings.boot.max_steps = 10000;
    m.run_loop();
    ASSERT_EQ(m.run.instructions, 10000u);
    ASSERT_TRUE(m.run.fault_text.empty());
    const std::uint64_t per_instruction = m.cpu.ticks / m.run.instructions;
    // Guards the division above: a remainder would mean the instructions did not all cost the
    // same, and the boundaries computed below would be wrong.
    ASSERT_EQ(m.cpu.ticks % m.run.instructions, 0u);

    // Worked independently: boundaries are multiples of the instruction's
    // cost; a service runs at the first boundary at or past its point, and
    // the next point is that boundary plus 20000. The boundary after the
    // last instruction is not reached by the loop.
    std::vector<std::uint64_t> expected;
    for (std::uint64_t point = 0;;) {
        // Rounds the point up to a multiple of the cost. With a cost of 12, point 20000 gives
        // 20011 / 12 * 12 = 20004, and the next point is 40004, not 40000.
        const std::uint64_t at = (point + per_instruction - 1) / per_instruction * per_instruction;
        if (at >= m.cpu.ticks) break;
        expected.push_back(at);
        point = at + 20000;
    }
    EXPECT_EQ(m.hosts.poll_ticks, expected);
    EXPECT_EQ(m.hosts.sleeps, 0u);
    EXPECT_EQ(m.hosts.pacing_resets, 0u);
}

TEST(RunLoop, DesktopPauseIsAskedOncePerServiceNotPerInstruction) {
    LoopMachine m;
    m.settings.boot.max_steps = 10000;
    // No pause is set on the hosts, so this asks once and returns; that single query is the 1
    // added to the service count at the end.
    pre_loop_pause(m.bus, m.cpu, m.settings, m.run, m.hosts);
    EXPECT_EQ(m.hosts.pause_queries, 1u);  // the pause the desktop was created with
    m.run_loop();
    ASSERT_EQ(m.run.instructions, 10000u);
    // With a single service the final count could not tell one query per service from one query
    // per run.
    ASSERT_GT(m.hosts.poll_ticks.size(), 1u);
    EXPECT_EQ(m.hosts.pause_queries, 1 + m.hosts.poll_ticks.size());
}

TEST(RunLoop, OneStepRunsTheServiceOnceBeforeIt) {
    LoopMachine m;
    m.settings.boot.max_steps = 1;
    m.run_loop();
    EXPECT_EQ(m.run.instructions, 1u);
    // The one service happens at tick 0, before the instruction; the step limit then ends the loop
    // before another boundary is served.
    EXPECT_EQ(m.hosts.poll_ticks, std::vector<std::uint64_t>{0});
    EXPECT_STREQ(stop_reason(m.run, false), "step_limit");
}

TEST(RunLoop, PauseHoldsTheMachineAndSleepsBetweenServices) {
    LoopMachine m;
    m.settings.boot.max_steps = 3;
    m.hosts.paused_until_poll = 4;  // the first three services see the pause
    m.hosts.device = true;
    m.bus.audio_output.enabled = true;
    m.hosts.drain_size = 2;
    m.run_loop();

    EXPECT_EQ(m.run.instructions, 3u);
    // Pacing is reset once for the whole hold, not once per sleep.
    EXPECT_EQ(m.hosts.pacing_resets, 1u);
    EXPECT_EQ(m.hosts.sleeps, 3u);
    // The fake clock moves by the sleeps alone, so three sleeps account for all the time that
    // passed.
    EXPECT_EQ(m.hosts.clock_ns, 3 * pause_sleep_ns);
    ASSERT_EQ(m.hosts.poll_ticks.size(), 4u);
    for (const std::uint64_t ticks : m.hosts.poll_ticks) EXPECT_EQ(ticks, 0u);
    // No audio is pumped while held, and the device is held with the machine.
    EXPECT_EQ(m.hosts.drains, 1u);
    EXPECT_EQ(m.hosts.paused_calls, (std::vector<bool>{true, true, true, false, false}));
}

TEST(RunLoop, WindowClosedWhilePausedEndsTheRunWithoutAnInstruction) {
    LoopMachine m;
    m.settings.boot.max_steps = 100;
    // A pause that no poll count reaches, so the hold can end only through the quit on the third
    // service.
    m.hosts.paused_until_poll = ~std::uint64_t{0};
    m.hosts.quit_at_poll = 3;
    m.run_loop();
    EXPECT_EQ(m.run.instructions, 0u);
    EXPECT_EQ(m.cpu.ticks, 0u);
    EXPECT_EQ(m.hosts.poll_ticks.size(), 3u);
    EXPECT_STREQ(stop_reason(m.run, false), "window_closed");
}

TEST(RunLoop, WallLimitPassingWhilePausedEndsTheRun) {
    LoopMachine m;
    m.settings.boot.max_steps = 100;
    m.settings.wall_seconds = 1;
    m.hosts.paused_until_poll = ~std::uint64_t{0};
    m.run_loop();
    EXPECT_EQ(m.run.instructions, 0u);
    // 1 ms sleeps: the service after the thousandth sleep sees one second;
    // its own sleep follows before the loop looks at the flag again.
    EXPECT_EQ(m.hosts.sleeps, 1001u);
    // One service comes before the first sleep and another follows each sleep, so there is one
    // more service than there are sleeps.
    EXPECT_EQ(m.hosts.poll_ticks.size(), 1002u);
    EXPECT_STREQ(stop_reason(m.run, false), "wall_limit");
}

TEST(RunLoop, PreLoopPauseServesUntilReleasedWithoutRunning) {
    LoopMachine m;
    m.hosts.paused_until_poll = 3;
    pre_loop_pause(m.bus, m.cpu, m.settings, m.run, m.hosts);
    EXPECT_EQ(m.hosts.poll_ticks.size(), 3u);
    // Services and sleeps match here, whereas a hold inside the loop starts with one service of
    // its own before the first sleep.
    EXPECT_EQ(m.hosts.sleeps, 3u);
    EXPECT_EQ(m.hosts.pacing_resets, 0u);
    EXPECT_EQ(m.cpu.ticks, 0u);
    // Serving the host before the loop must not mark the run as begun, even after several rounds.
    EXPECT_FALSE(m.run.execution_begun);
}

TEST(RunLoop, InputEventsDueTogetherApplyInOrderAndMergeWithTheHost) {
    LoopMachine m;
    m.settings.boot.max_steps = 1;
    m.hosts.host_buttons = {0x100, 0, 0, 0, 0x800};
    m.settings.input_events = {
        {0, {0x001, 0x002, 0x003, 0x004, 0x005}},
        {0, {0x010, 0x020, 0x030, 0x040, 0x050}},
        {1000000, {0xFFF, 0xFFF, 0xFFF, 0xFFF, 0xFFF}},
    };
    m.run_loop();
    // Both events at tick 0 are consumed before the single instruction; the third is not due, and
    // its 0xFFF would show in every pad if it were applied.
    EXPECT_EQ(m.run.input_cursor, 2u);
    // The later event replaces the earlier one and is then ORed with the host's buttons. Slot 0 is
    // 0x010 | 0x100 = 0x110, with no trace of the first event's 0x001; slot 4 is 0x050 | 0x800 =
    // 0x850.
    const std::uint16_t expected[5] = {0x110, 0x020, 0x030, 0x040, 0x850};
    for (std::uint32_t slot = 0; slot < 5; ++slot) {
        SCOPED_TRACE(slot);
        EXPECT_EQ(m.bus.joypad.pads[slot].pressed, expected[slot]);
    }
}

TEST(RunLoop, InputEventAppliesAtTheFirstBoundaryAtOrPastItsTick) {
    // Find the instruction's cost first, on a machine of its own.
    LoopMachine probe;
    probe.settings.boot.max_steps = 1;
    probe.run_loop();
    const std::uint64_t cost = probe.cpu.ticks;
    // With a cost of 1 the tick chosen below would fall on boundary 11 itself and no longer test
    // the rounding.
    ASSERT_GT(cost, 1u);

    const std::uint64_t tick = 10 * cost + 1;  // between boundaries 10 and 11
    // Events apply before an instruction. Eleven steps begin at boundaries 0 to 10, all short of
    // the tick; the twelfth begins at boundary 11, the first one past it.
    for (const auto& [steps, applied] : {std::pair<std::uint64_t, bool>{11, false}, {12, true}}) {
        SCOPED_TRACE(steps);
        LoopMachine m;
        m.settings.boot.max_steps = steps;
        m.settings.input_events = {{tick, {0x0F0, 0, 0, 0, 0}}};
        m.run_loop();
        EXPECT_EQ(m.run.input_cursor, applied ? 1u : 0u);
        EXPECT_EQ(m.bus.joypad.pads[0].pressed, applied ? 0x0F0 : 0);
    }
}

TEST(RunLoop, CodeCaptureCountsEveryInstructionOfItsWindow) {
    const test::ScratchDir dir;
    const std::filesystem::path file = dir / "capture.json";
    {
        LoopMachine m;
        CodeCapture capture(file, 16, CodeCapture::Profile::legacy);
        // The run state holds a plain pointer, so the capture must outlive the call to the loop.
        m.run.capture = &capture;
        m.settings.boot.max_steps = 50;
        m.run_loop();
        EXPECT_TRUE(m.run.capture_started);
        EXPECT_EQ(m.run.capture_start_ticks, 0u);
        EXPECT_EQ(capture.retired(), 50u);
        // The program has a single instruction address, so fifty retirements collapse into one
        // entry.
        ASSERT_EQ(capture.entries().size(), 1u);
        EXPECT_EQ(capture.entries()[0].identity.pc, 0xE000);
        // The hybrid tier may run an instruction natively or interpret it, so the test fixes the
        // sum and not the split.
        EXPECT_EQ(capture.entries()[0].native_hits + capture.entries()[0].interpreted_hits, 50u);
    }
}

TEST(AudioPump, DeviceGetsChunksOfAtMost4410FramesAndTheWavEverything) {
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{8820}, std::size_t{8821},
                                   std::size_t{17640}, std::size_t{26462}}) {
        SCOPED_TRACE(size);
        LoopMachine m;
        m.bus.audio_output.enabled = true;
        m.hosts.wav = true;
        m.hosts.device = true;
        m.hosts.drain_size = size;
        audio_pump(m.bus, m.settings, m.run, m.hosts);

        // The WAV gets one write per pump, even an empty one for size 0, while the device gets no
        // submission then.
        EXPECT_EQ(m.hosts.wav_writes, std::vector<std::size_t>{size});
        std::vector<std::size_t> expected_chunks;
        // A frame is two samples, so 4410 frames are 8820 samples. Size 8821 gives 8820 and 1;
        // size 26462 gives three full chunks and a last one of 2.
        for (std::size_t left = size; left > 0; left -= std::min<std::size_t>(left, 8820)) {
            expected_chunks.push_back(std::min<std::size_t>(left, 8820));
        }
        EXPECT_EQ(m.hosts.submits, expected_chunks);
        // Compares contents as well as sizes: joined together, the chunks must equal the WAV's
        // samples in the same order.
        EXPECT_EQ(m.hosts.submitted, m.hosts.wav_samples);
    }
}

TEST(AudioPump, NothingHappensWithoutTheMachinesAudioOutput) {
    // Unlike the other audio tests, this one leaves `audio_output.enabled` at its default, which
    // must be off for the expectations to hold.
    LoopMachine m;
    m.hosts.wav = true;
    m.hosts.device = true;
    m.hosts.drain_size = 10;
    audio_pump(m.bus, m.settings, m.run, m.hosts);
    EXPECT_EQ(m.hosts.drains, 0u);
    EXPECT_TRUE(m.hosts.wav_writes.empty());
    EXPECT_TRUE(m.hosts.submits.empty());
}

TEST(HostService, AudioDevicePauseFollowsUnthrottledAndTheHoldWhileTheWavFills) {
    struct Case {
        bool unthrottled;
        bool held;
        bool device_paused;
        std::size_t wav_samples;
    };
    const Case cases[] = {
        {false, false, false, 300},
        {true, false, true, 300},  // unthrottled: the device stays paused, the WAV still fills
        {false, true, true, 0},    // held: nothing is pumped
        {true, true, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "unthrottled " << c.unthrottled << " held " << c.held);
        LoopMachine m;
        m.bus.audio_output.enabled = true;
        m.settings.desktop.unthrottled = c.unthrottled;
        m.hosts.paused_until_poll = c.held ? ~std::uint64_t{0} : 0;
        m.hosts.wav = true;
        m.hosts.device = true;
        m.hosts.drain_size = 100;
        // Calling the service directly leaves the loop's own hold out of the picture. Three
        // services of 100 samples give the 300 expected when the machine is not held.
        for (int i = 0; i < 3; ++i) detail::host_service(m.bus, m.cpu, m.settings, m.run, m.hosts);
        EXPECT_EQ(m.hosts.wav_samples.size(), c.wav_samples);
        // Without this, a service that never told the device anything would pass the loop below
        // with nothing to compare.
        ASSERT_FALSE(m.hosts.paused_calls.empty());
        for (const bool paused : m.hosts.paused_calls) EXPECT_EQ(paused, c.device_paused);
    }
}

TEST(StopReason, RankedClosedWallFaultOutcomeStepLimit) {
    struct Case {
        bool closed;
        bool dev_quit;
        bool wall;
        bool fault;
        Exit outcome;
        const char* expected;
    };
    // Rows switch on several causes at once to show which one wins. `dev_quit` is no cause of its
    // own: it changes the wording of a closed window, and without `closed` the last row still says
    // step_limit.
    const Case cases[] = {
        {false, false, false, false, Exit::executed, "step_limit"},
        {false, false, false, false, Exit::budget, "budget"},
        {false, false, false, false, Exit::guard_miss, "guard_miss"},
        {false, false, false, false, Exit::unsupported_instruction, "unsupported_instruction"},
        {false, false, false, true, Exit::executed, "bus_fault"},
        {false, false, false, true, Exit::budget, "bus_fault"},
        {false, false, true, false, Exit::budget, "wall_limit"},
        {false, false, true, true, Exit::executed, "wall_limit"},
        {true, false, false, false, Exit::executed, "window_closed"},
        {true, false, true, true, Exit::guard_miss, "window_closed"},
        {true, true, true, true, Exit::executed, "dev_quit"},
        {false, true, false, false, Exit::executed, "step_limit"},
    };
    for (const Case& c : cases) {
        RunState run;
        run.closed = c.closed;
        run.wall = c.wall;
        // A fault is signalled by a non-empty text; there is no separate flag to set.
        if (c.fault) run.fault_text = "write to ROM, unimplemented I/O, or unmapped bank";
        run.last_outcome = c.outcome;
        SCOPED_TRACE(c.expected);
        EXPECT_STREQ(stop_reason(run, c.dev_quit), c.expected);
    }
}

}  // namespace
}  // namespace kov
