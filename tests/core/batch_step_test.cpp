// A batch of steps leaves exactly the machine that the same number of single
// steps leaves, and ends where the run loop would have stepped in: a
// completed frame, the stop tick, the step limit or an outcome other than
// "executed". Guest programs of our own drive the video, the timer and
// interrupts, the sound generator and the CD drive, so the deferred
// catch-ups meet every kind of time point. Single steps, too, leave the same
// machine whether or not an observer watches it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "cd/sector_provider.hpp"
#include "core/batch_step.hpp"
#include "core/bus.hpp"
#include "core/hucard.hpp"
#include "core/observers.hpp"
#include "core/step.hpp"
#include "tests/core/support/guest_machine.hpp"
#include "tests/core/support/hucard_machine.hpp"
#include "tests/support/machine_state.hpp"

namespace kov::test {
namespace {

struct Machine {
    Bus bus;
    Cpu cpu;
};

// A HuCard booted as the front end boots one with video and sound on.
void whole_hucard(Machine& m, const std::string& program) {
    const DecodedHuCard decoded =
        decode_hucard(guest_program(program), HuCardHeader::none, HuCardEncoding::linear, HuCardProfile::base);
    m.bus.configure_hucard(HuCardProfile::base, decoded.bytes, 0);
    m.bus.enable_interrupts();
    m.bus.enable_joypad(true, false);
    m.bus.enable_continuous_video();
    m.bus.power_on_cpu(m.cpu, 0, 0);
    m.bus.enable_audio_output(AudioProfile::filtered, 48000, AudioTiming::vesk);
}

// The SF2 board with a loop in bank 00 that swaps the ROM block behind banks
// 40-7F through the mapper latch and copies what bank 40 then shows into
// work RAM: plain reads of a batch must see each block the latch brings in.
void sf2_block_swapper(Machine& m) {
    std::vector<std::uint8_t> rom = named_banks_rom();
    const std::uint8_t loop[] = {
        0xA9, 0x40, 0x53, 0x04,  // LDA #$40, TAM #$04: bank 40 at $4000
        0xA9, 0xF8, 0x53, 0x02,  // LDA #$F8, TAM #$02: work RAM at $2000
        0x8D, 0xF1, 0xFF,        // STA $FFF1: block 2
        0xAD, 0x00, 0x40,        // LDA $4000
        0x8D, 0x00, 0x20,        // STA $2000
        0x8D, 0xF2, 0xFF,        // STA $FFF2: block 3
        0xAD, 0x00, 0x40,        // LDA $4000
        0x8D, 0x01, 0x20,        // STA $2001
        0xEE, 0x02, 0x20,        // INC $2002
        0x80, 0xE9,              // BRA to the first STA $FFF1
    };
    std::copy(std::begin(loop), std::end(loop), rom.begin() + 0x100);
    rom[0x1FFE] = 0x00;  // reset vector $E100
    rom[0x1FFF] = 0xE1;
    m.bus.configure_hucard(HuCardProfile::sf2, rom, 0);
    m.bus.enable_interrupts();
    m.bus.enable_joypad(true, false);
    m.bus.enable_continuous_video();
    m.bus.power_on_cpu(m.cpu, 0, 0);
}

// The raw-payload layout of the guest-machine harness.
void raw_payload(Machine& m, const std::string& program) {
    GuestMachine g(program);
    m.bus = std::move(g.bus);
    m.cpu = g.cpu;
}

struct Case {
    const char* name;
    std::function<void(Machine&)> build;
    ExecutionPolicy policy;
    std::uint64_t steps;
};

// Runs the case twice, batched and in single steps, with limits drawn from a
// fixed seed, comparing both machines after every batch.
void run_case(const Case& c) {
    SCOPED_TRACE(c.name);
    Machine batched;
    Machine single;
    c.build(batched);
    c.build(single);
    std::mt19937_64 random(99);
    const DifferenceOptions small{.largest_block_bytes = 4096};
    std::uint64_t batched_steps = 0;
    std::uint64_t single_steps = 0;
    std::uint64_t batches = 0;
    std::uint64_t frame_stops = 0;
    while (batched_steps < c.steps) {
        ASSERT_TRUE(batch_allowed(batched.bus, batched.cpu));
        BatchLimits limits;
        limits.budget = random() % 16 == 0 ? batched.cpu.ticks + random() % 4000 : ~std::uint64_t{0};
        limits.stop_tick = batched.cpu.ticks + 1 + random() % 60000;
        limits.max_steps = batched_steps + 1 + random() % 8000;
        const std::uint64_t frames = batched.bus.vdc.video_output.frames;
        const Exit outcome = run_batch(batched.bus, batched.cpu, c.policy, limits, batched_steps);
        ++batches;

        // The same steps one at a time; no stop condition holds before any
        // of them but the first.
        Exit last = Exit::executed;
        const std::uint64_t first = single_steps;
        while (single_steps < batched_steps) {
            ASSERT_EQ(last, Exit::executed) << "step " << single_steps;
            ASSERT_LT(single.cpu.ticks, limits.stop_tick) << "step " << single_steps;
            if (single_steps != first) ASSERT_EQ(single.bus.vdc.video_output.frames, frames) << "step " << single_steps;
            last = step(single.bus, single.cpu, limits.budget, c.policy);
            ++single_steps;
        }
        ASSERT_EQ(outcome, last);
        ASSERT_EQ(test::first_difference(single.cpu, batched.cpu, "cpu"), "") << "batch " << batches;
        ASSERT_EQ(test::first_difference(single.bus, batched.bus, "bus", small), "") << "batch " << batches;

        // The batch ended for a reason the run loop acts on.
        const bool frame = batched.bus.vdc.video_output.frames != frames;
        frame_stops += frame ? 1 : 0;
        EXPECT_TRUE(outcome != Exit::executed || frame || batched_steps == limits.max_steps ||
                    batched.cpu.ticks >= limits.stop_tick);
        if (outcome == Exit::unsupported_instruction) break;  // a raw program's end
        // Between batches the loop sets the pads, as a host service does.
        const auto pressed = static_cast<std::uint32_t>(random() % 4096);
        for (Machine* m : {&batched, &single}) {
            if (m->bus.joypad.enabled) m->bus.joypad.set_pressed(0, pressed);
        }
    }
    EXPECT_EQ(test::first_difference(single.bus, batched.bus, "bus"), "");
    if (batched_steps >= c.steps) EXPECT_GT(batches, 10u);
    if (batched.bus.vdc.video_output.enabled && batched_steps >= c.steps) EXPECT_GT(frame_stops, 0u);
}

TEST(BatchStep, EqualsSingleStepsOnAWholeHuCardMachine) {
    const Case cases[] = {
        {"demo card, interpreter", [](Machine& m) { whole_hucard(m, "demo_card"); }, ExecutionPolicy::interpreter,
         600'000},
        {"demo card, hybrid", [](Machine& m) { whole_hucard(m, "demo_card"); }, ExecutionPolicy::hybrid, 200'000},
        {"video scene", [](Machine& m) { whole_hucard(m, "video_scene"); }, ExecutionPolicy::interpreter, 400'000},
        {"timer priority", [](Machine& m) { whole_hucard(m, "timer_priority"); }, ExecutionPolicy::interpreter,
         200'000},
        {"timer count", [](Machine& m) { whole_hucard(m, "timer_count"); }, ExecutionPolicy::interpreter, 200'000},
    };
    for (const Case& c : cases) run_case(c);
}

TEST(BatchStep, SeesEachSf2BlockTheMapperLatchBringsIn) {
    run_case({"SF2 block swaps", sf2_block_swapper, ExecutionPolicy::interpreter, 100'000});
    Machine m;
    sf2_block_swapper(m);
    std::uint64_t steps = 0;
    BatchLimits limits;
    limits.budget = ~std::uint64_t{0};
    limits.stop_tick = ~std::uint64_t{0};
    limits.max_steps = 1000;
    while (steps < limits.max_steps) run_batch(m.bus, m.cpu, ExecutionPolicy::interpreter, limits, steps);
    // Bank 40 showed ROM bank 80, then C0: each bank starts with its number.
    EXPECT_EQ(m.bus.memory[work_ram_base], 0x80);
    EXPECT_EQ(m.bus.memory[work_ram_base + 1], 0xC0);
    EXPECT_GT(m.bus.memory[work_ram_base + 2], 0);
}

TEST(BatchStep, EqualsSingleStepsWithoutDevices) {
    run_case({"cpu mix", [](Machine& m) { raw_payload(m, "cpu_mix"); }, ExecutionPolicy::interpreter, 300'000});
}

// The drive reads four sectors of an ISO into RAM through the data port:
// transport events, sector loads and the automatic ACK are time points.
TEST(BatchStep, EqualsSingleStepsWhileTheCdDriveReads) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("kov_batch_cd_" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(dir);
    const std::filesystem::path iso = dir / "disc.iso";
    {
        std::vector<char> bytes(40 * 2048);
        std::mt19937 random(1234);
        for (auto& b : bytes) b = static_cast<char>(random());
        std::ofstream(iso, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    const auto reader = open_sector_provider(iso.string(), "");
    run_case({"CD read",
              [&](Machine& m) {
                  raw_payload(m, "cd_read_sectors");
                  m.bus.enable_cd_control();
                  m.bus.enable_cd_transport();
                  m.bus.cd_control.set_sector_provider(reader);
              },
              ExecutionPolicy::interpreter, 3'000'000});
    std::filesystem::remove_all(dir);
}

// A guest that spins on plain memory for twelve seconds with the raster
// running and the sound on: the raster's line ends are time points all
// along, but the sound side must still be brought up at least as often as
// one catch-up's bound allows. Caught up only at the batch's end, it would
// cross more sound at once than one advance may (about nine seconds) and
// refuse, where single steps never would.
TEST(BatchStep, ALongBatchWithoutPortAccessesKeepsTheSoundWithinOneCatchUp) {
    std::vector<std::uint8_t> rom(0x2000, 0xEA);
    rom[0] = 0x78;  // SEI
    rom[1] = 0x80;  // BRA *
    rom[2] = 0xFE;
    rom[0x1FFE] = 0x00;  // reset vector $E000: bank 00 at MPR7
    rom[0x1FFF] = 0xE0;
    Machine m;
    m.bus.configure_hucard(HuCardProfile::base, rom, 0);
    m.bus.enable_video_timing();
    m.bus.power_on_cpu(m.cpu, 0, 0);
    m.bus.enable_audio_output(AudioProfile::filtered, 48000, AudioTiming::vesk);
    ASSERT_TRUE(batch_allowed(m.bus, m.cpu));
    BatchLimits limits;
    limits.budget = ~std::uint64_t{0};
    limits.stop_tick = m.cpu.ticks + std::uint64_t{12} * 21477273;
    limits.max_steps = ~std::uint64_t{0};
    std::uint64_t steps = 0;
    EXPECT_EQ(run_batch(m.bus, m.cpu, ExecutionPolicy::interpreter, limits, steps), Exit::executed);
    EXPECT_GE(m.cpu.ticks, limits.stop_tick);
    EXPECT_EQ(m.bus.audio_output.clock, m.cpu.ticks);
    EXPECT_EQ(m.bus.vdc.master_ticks, m.cpu.ticks);
}

// Observers watch every access of every step: no batch while one is
// attached on the thread, and none near the end of the processor's clock.
TEST(BatchStep, RefusedWhereOnlySingleStepsAreExact) {
    Machine m;
    whole_hucard(m, "demo_card");
    EXPECT_TRUE(batch_allowed(m.bus, m.cpu));
    Cpu late = m.cpu;
    late.ticks = std::uint64_t{1} << 63;
    EXPECT_FALSE(batch_allowed(m.bus, late));
    Cpu stopped = m.cpu;
    stopped.clock_divisor = 0;
    EXPECT_FALSE(batch_allowed(m.bus, stopped));

    class Nothing : public kov::detail::BusTraceHooks {
    public:
        bool step_allowed(const Cpu&) override { return true; }
        void step_opened(const Cpu&) override {}
        void step_finished(const Bus&, const Cpu&, Exit) override {}
        void step_abandoned(const Cpu&) override {}
        void access(const Cpu&, BusTraceDirection, BusTraceSpace, std::optional<std::uint16_t>, std::uint32_t,
                    std::uint8_t) noexcept override {}
    } trace;
    Machine other;
    kov::detail::attach_bus_trace(&trace, &other.bus, &other.cpu);
    EXPECT_FALSE(batch_allowed(m.bus, m.cpu));
    kov::detail::attach_bus_trace(nullptr, nullptr, nullptr);
    EXPECT_TRUE(batch_allowed(m.bus, m.cpu));
}

// A single step that finds nothing attached on its thread runs without the
// hooks; one whose machine an observer watches reports every access. Both
// must leave the same machine, through plain banks, ports, the SF2 mapper
// latch and sound stores that land at an instruction's end.
TEST(SingleStep, AnObserverLeavesTheMachineAsItWouldBe) {
    struct Counter : kov::detail::DiscOriginHooks, kov::detail::BusTraceHooks {
        std::uint64_t accesses = 0;
        std::uint64_t steps = 0;
        void read(std::uint32_t, std::uint8_t, std::optional<std::uint64_t>) override { ++accesses; }
        void write(std::uint32_t, std::uint8_t) override { ++accesses; }
        void invalidate(std::uint32_t, std::uint64_t) override {}
        void step_opened() override { ++steps; }
        void step_finished(Exit) override {}
        void step_abandoned() override {}
        bool step_allowed(const Cpu&) override { return true; }
        void step_opened(const Cpu&) override {}
        void step_finished(const Bus&, const Cpu&, Exit) override {}
        void step_abandoned(const Cpu&) override {}
        void access(const Cpu&, BusTraceDirection, BusTraceSpace, std::optional<std::uint16_t>, std::uint32_t,
                    std::uint8_t) noexcept override {
            ++accesses;
        }
    };
    const Case cases[] = {
        {"demo card, interpreter", [](Machine& m) { whole_hucard(m, "demo_card"); }, ExecutionPolicy::interpreter,
         150'000},
        {"demo card, hybrid", [](Machine& m) { whole_hucard(m, "demo_card"); }, ExecutionPolicy::hybrid, 50'000},
        {"SF2 block swaps", sf2_block_swapper, ExecutionPolicy::interpreter, 20'000},
        {"cpu mix", [](Machine& m) { raw_payload(m, "cpu_mix"); }, ExecutionPolicy::interpreter, 100'000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The observers are per thread: the plain machine runs before the
        // observer is attached, or its steps would take the hooks as well.
        Machine plain;
        c.build(plain);
        std::vector<Exit> plain_exits;
        for (std::uint64_t n = 0; n < c.steps; ++n) {
            plain_exits.push_back(step(plain.bus, plain.cpu, ~std::uint64_t{0}, c.policy));
            if (plain_exits.back() != Exit::executed) break;
        }
        Machine observed;
        c.build(observed);
        Counter counter;
        kov::detail::attach_disc_origin(&counter, &observed.bus, &observed.cpu);
        kov::detail::attach_bus_trace(&counter, &observed.bus, &observed.cpu);
        std::vector<Exit> observed_exits;
        for (std::size_t n = 0; n < plain_exits.size(); ++n) {
            observed_exits.push_back(step(observed.bus, observed.cpu, ~std::uint64_t{0}, c.policy));
        }
        kov::detail::attach_disc_origin(nullptr, nullptr, nullptr);
        kov::detail::attach_bus_trace(nullptr, nullptr, nullptr);
        EXPECT_EQ(plain_exits, observed_exits);
        EXPECT_EQ(counter.steps, plain_exits.size());
        EXPECT_GT(counter.accesses, plain_exits.size());
        EXPECT_EQ(test::first_difference(plain.cpu, observed.cpu, "cpu"), "");
        EXPECT_EQ(test::first_difference(plain.bus, observed.bus, "bus"), "");
    }
}

}  // namespace
}  // namespace kov::test
