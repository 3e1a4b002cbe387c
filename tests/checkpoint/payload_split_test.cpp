// A run split by a checkpoint continues exactly as the unbroken run: at a
// split point the machine is encoded and decoded into a fresh machine, the
// copy runs on, and when the original reaches the same instruction both
// encode to the same bytes. Split points: every frame boundary of a guest of
// our own that keeps every clocked device busy, and moments with a device
// half way through its work (a CD read, ADPCM DMA and playback, CD audio, a
// VRAM DMA, a queued video access, a running timer).
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>

#include "checkpoint/machine_checkpoint.hpp"
#include "tests/checkpoint/support/payload_machines.hpp"
#include "tests/support/guest_program.hpp"
#include "tests/support/machine_state.hpp"
#include "tests/support/scratch_dir.hpp"

namespace kov {
namespace {

using Bytes = std::vector<unsigned char>;
using test::Machine;

#ifdef KOV_SANITIZED_BUILD
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

// Drives one original machine; each split decodes a copy from the original's
// payload and runs it `after` instructions at once. The copy is compared
// when the original has run the same instructions.
class SplitRun {
public:
    SplitRun(Machine& original, std::uint64_t after) : original_(original), after_(after) {}

    std::uint64_t steps() const { return steps_; }
    std::size_t splits() const { return splits_; }

    void step() {
        ASSERT_EQ(original_.run(1), Exit::executed) << "original at step " << steps_;
        ++steps_;
        while (!pending_.empty() && pending_.front().due == steps_) {
            settle(pending_.front());
            pending_.pop_front();
        }
    }

    void split(const std::string& why) {
        const Bytes payload = encode_checkpoint(original_.bus, original_.cpu);
        Copy copy{steps_ + after_, decode_checkpoint(payload, original_.bus), why + " at step " + std::to_string(steps_)};
        // Not carried by the payload; the copy takes the count so that a
        // comparison by the walk looks at everything else.
        copy.machine->bus.cd_control.bram_changes = original_.bus.cd_control.bram_changes;
        for (std::uint64_t i = 0; i < after_; ++i) {
            ASSERT_EQ(kov::step(copy.machine->bus, copy.machine->cpu, ~std::uint64_t{0}, ExecutionPolicy::interpreter),
                      Exit::executed)
                << copy.why;
        }
        ++splits_;
        pending_.push_back(std::move(copy));
    }

    // Runs the original until every copy has been compared.
    void finish() {
        while (!pending_.empty() && !::testing::Test::HasFatalFailure()) step();
    }

private:
    struct Copy {
        std::uint64_t due;
        std::unique_ptr<MachineCheckpoint> machine;
        std::string why;
    };

    void settle(Copy& copy) {
        SCOPED_TRACE(copy.why);
        const Bytes expected = encode_checkpoint(original_.bus, original_.cpu);
        const Bytes actual = encode_checkpoint(copy.machine->bus, copy.machine->cpu);
        if (expected != actual) {
            ADD_FAILURE() << "the copy diverged; first differences: "
                          << test::first_difference(original_.bus, copy.machine->bus, "bus") << "; "
                          << test::first_difference(original_.cpu, copy.machine->cpu, "cpu");
        }
    }

    Machine& original_;
    std::uint64_t after_;
    std::uint64_t steps_ = 0;
    std::size_t splits_ = 0;
    std::deque<Copy> pending_;
};

// The guest's zero page: frames, raster, timer and DMA-end interrupts.
std::uint8_t zero_page(const Machine& m, std::uint32_t offset) { return m.bus.memory[work_ram_base + offset]; }

TEST(PayloadSplit, EveryFrameBoundaryContinuesIdentically) {
    const std::uint64_t frames = sanitized ? 30 : 300;
    auto m = test::hucard_machine(test::guest_program("checkpoint_split"), HuCardProfile::base,
                                  test::filtered_legacy_48000);
    // A copy runs past the next frame boundary (a frame is some 30000 instructions).
    SplitRun run(*m, 45000);
    std::uint64_t last = m->bus.vdc.video_output.frames;
    while (m->bus.vdc.video_output.frames < frames && !::testing::Test::HasFatalFailure()) {
        run.step();
        if (m->bus.vdc.video_output.frames != last) {
            last = m->bus.vdc.video_output.frames;
            run.split("frame " + std::to_string(last));
        }
    }
    run.finish();
    EXPECT_EQ(run.splits(), frames);
    // The guest kept its devices busy: its own counts of video frames, raster,
    // timer and DMA-end interrupts.
    EXPECT_GT(zero_page(*m, 0), 0);
    EXPECT_GT(zero_page(*m, 1), 0);
    EXPECT_GT(zero_page(*m, 2), 0);
    EXPECT_GT(zero_page(*m, 3), 0);
}

struct Moment {
    const char* name;
    std::function<bool(const Bus&)> holds;
    std::uint64_t seen = 0;
};

// Splits at the first boundaries where each moment holds, a few times each,
// at least `spacing` instructions apart, and every `period` instructions.
void split_at_moments(Machine& m, std::vector<Moment>& moments, std::uint64_t total, std::uint64_t after,
                      std::uint64_t period) {
    constexpr std::uint64_t splits_per_moment = 3;
    constexpr std::uint64_t spacing = 5000;
    SplitRun run(m, after);
    std::vector<std::uint64_t> last(moments.size(), 0);
    while (run.steps() < total && !::testing::Test::HasFatalFailure()) {
        run.step();
        for (std::size_t i = 0; i < moments.size(); ++i) {
            Moment& moment = moments[i];
            if (moment.seen >= splits_per_moment || !moment.holds(m.bus)) continue;
            if (moment.seen > 0 && run.steps() < last[i] + spacing) continue;
            ++moment.seen;
            last[i] = run.steps();
            run.split(moment.name);
        }
        if (run.steps() % period == 0) run.split("periodic split");
    }
    run.finish();
    for (const Moment& moment : moments) EXPECT_GT(moment.seen, 0u) << moment.name << " never happened";
}

TEST(PayloadSplit, VideoAndTimerWorkInProgressContinuesIdentically) {
    auto m = test::hucard_machine(test::guest_program("checkpoint_split"), HuCardProfile::base);
    std::vector<Moment> moments = {
        {"a VRAM-to-VRAM DMA running", [](const Bus& b) { return b.vdc.vram_dma_pending != 0; }},
        {"an SATB DMA running", [](const Bus& b) { return b.vdc.satb_pending != 0; }},
        {"a queued VRAM write pending", [](const Bus& b) { return b.vdc.pending_write; }},
        {"a queued VRAM read pending", [](const Bus& b) { return b.vdc.pending_read; }},
        {"the timer running with its request raised",
         [](const Bus& b) { return b.interrupts.timer_enabled && b.interrupts.timer_pending; }},
        {"a raster event pending mid-line", [](const Bus& b) { return b.vdc.event_countdown > 0; }},
    };
    split_at_moments(*m, moments, sanitized ? 200000 : 600000, 20000, 100000);
}

TEST(PayloadSplit, CdAndAudioWorkInProgressContinuesIdentically) {
    test::ScratchDir dir;
    const std::string disc = test::write_cd_audio_disc(dir.path());
    struct Setup {
        const char* name;
        test::AudioSetup audio;
        CdTimingProfile timing;
    };
    const Setup setups[] = {
        {"raw 44100 Hz, fixed seeks", {}, CdTimingProfile::fixed},
        {"filtered 48000 Hz, legacy timing, distance seeks", test::filtered_legacy_48000,
         CdTimingProfile::vesk_distance},
    };
    for (const Setup& setup : setups) {
        SCOPED_TRACE(setup.name);
        auto m = test::cd_payload_machine("cd_audio_adpcm", disc, setup.audio, setup.timing);
        std::vector<Moment> moments = {
            {"a CD read streaming sectors", [](const Bus& b) { return b.cd_control.scsi.read_active; }},
            {"ADPCM taking the drive's bytes by DMA", [](const Bus& b) { return (b.adpcm.dma & 3) != 0; }},
            {"an ADPCM RAM write waiting for its slot", [](const Bus& b) { return b.adpcm.write_deadline != 0; }},
            {"ADPCM playing", [](const Bus& b) { return b.adpcm.playing; }},
            {"CD audio seeking", [](const Bus& b) { return b.cd_control.audio.seek_deadline != 0; }},
            {"CD audio playing",
             [](const Bus& b) {
                 return b.cd_control.audio.state == CdAudio::playing && b.cd_control.audio.sector_deadline != 0;
             }},
            {"CD audio fading", [](const Bus& b) { return (b.cd_control.audio.fader & 0x08) != 0; }},
            {"the audio ring holding frames", [](const Bus& b) { return b.audio_output.pending_pcm_frames > 4000; }},
        };
        // The program is done after some 4.4 million instructions.
        split_at_moments(*m, moments, sanitized ? 1'500'000 : 4'600'000, 20000, sanitized ? 500000 : 250000);
        EXPECT_EQ(m->bus.memory[bram_base + 0x14], sanitized ? m->bus.memory[bram_base + 0x14] : 0xA5)
            << "the program did not finish";
    }
}

}  // namespace
}  // namespace kov
