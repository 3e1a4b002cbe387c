// The audio output on the bus: attaching it, the sync that clocks every sound
// source, and sound-generator writes landing between output frames.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/support/fault_text.hpp"
#include "core/bus.hpp"
#include "platform/fault.hpp"
#include "tests/core/support/guest_machine.hpp"

namespace kov {
namespace {

using test::GuestMachine;

using test::fault_text;

// Each row breaks one rule of enable_audio_output and expects that rule's text. The row with
// profile 2 and timing 9 breaks two, and the profile text it expects shows that profile and rate
// are checked before timing. The rows that move a clock use valid settings, so only the clock can
// cause the refusal.
TEST(BusAudioOutput, EnableChecksSettingsThenClocksAndAttachesTheSoundGenerator) {
    struct Case {
        const char* name;
        std::function<void(Bus&)> setup;
        std::uint32_t profile, rate, timing;
        std::string text;
    } cases[] = {
        {"raw at 48000", [](Bus&) {}, 0, 48000, 0, "unsupported audio profile or output rate"},
        {"profile 2 before a bad timing", [](Bus&) {}, 2, 44100, 9, "unsupported audio profile or output rate"},
        {"timing 2", [](Bus&) {}, 1, 48000, 2, "unsupported audio timing"},
        {"sound generator clock moved", [](Bus& b) { b.psg.clock = 6; }, 0, 44100, 0,
         "enable audio output before guest clocks advance"},
        {"ADPCM clock moved", [](Bus& b) { b.adpcm.master_ticks = 1; }, 1, 44100, 1,
         "enable audio output before guest clocks advance"},
        {"drive clock moved", [](Bus& b) { b.cd_control.scsi.master_ticks = 1; }, 0, 44100, 0,
         "enable audio output before guest clocks advance"},
        {"CD sample clock moved", [](Bus& b) { b.cd_control.audio.cdda_clock = 1; }, 0, 44100, 0,
         "enable audio output before guest clocks advance"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bus bus;
        c.setup(bus);
        EXPECT_EQ(fault_text([&] {
                      // The table holds plain integers so that values without an enumerator, such
                      // as profile 2 or timing 9, can reach the check.
                      bus.enable_audio_output(static_cast<AudioProfile>(c.profile), c.rate,
                                              static_cast<AudioTiming>(c.timing));
                  }),
                  c.text);
        // A refused call must leave nothing half attached: neither the output nor the sound
        // generator is on afterwards.
        EXPECT_FALSE(bus.audio_output.enabled);
        EXPECT_FALSE(bus.psg.enabled);
    }

    Bus bus;
    bus.enable_audio_output(AudioProfile::filtered, 48000, AudioTiming::legacy);
    EXPECT_TRUE(bus.psg.enabled);
    EXPECT_TRUE(bus.psg.clocked);
    EXPECT_TRUE(bus.audio_output.enabled);
    EXPECT_EQ(bus.audio_output.output_rate(), 48000u);
    EXPECT_EQ(bus.audio_output.timing(), AudioTiming::legacy);
    // These settings are valid and no guest code has run, so the refusal comes from the output
    // being attached already.
    EXPECT_EQ(fault_text([&] { bus.enable_audio_output(AudioProfile::raw, 44100, AudioTiming::vesk); }),
              "audio output must be enabled before guest execution");
}

TEST(BusAudioOutput, ASoundGeneratorStoreBetweenFramesLandsAtItsTick) {
    GuestMachine m;
    m.bus.enable_audio_output(AudioProfile::raw, 44100, AudioTiming::vesk);
    m.cpu.ticks = 600;
    const std::uint16_t psg = 0x0800;
    m.bus.write(m.cpu, psg + 0, 0);     // channel 0
    m.bus.write(m.cpu, psg + 1, 0xFF);  // main balance
    m.bus.write(m.cpu, psg + 5, 0xFF);  // channel balance
    m.bus.write(m.cpu, psg + 4, 0xDF);  // on, DDA, full volume
    m.bus.write(m.cpu, psg + 6, 0x1F);  // DDA sample
    // The first store brings the generator up to tick 600 before it takes effect. The other four
    // follow at the same tick, since a plain write does not advance the processor.
    EXPECT_EQ(m.bus.psg.clock, 600u);
    EXPECT_EQ(m.bus.audio_output.frames, 1u);  // the frame at 488
    // At 44100 Hz a frame takes 21477273 / 44100, about 487.01 ticks, so the second is due at
    // 974.03 and 975 is the first whole tick that reaches it.
    m.cpu.ticks = 975;
    EXPECT_NO_THROW(m.bus.sync(m.cpu));
    EXPECT_EQ(m.bus.audio_output.frames, 2u);
    const auto pcm = m.bus.audio_output.drain();
    // Two frames of two values each. Index 0 belongs to the frame at 488, before the stores at
    // 600, and is silent; index 2 belongs to the frame at 975 and carries the DDA sample.
    ASSERT_EQ(pcm.size(), 4u);
    EXPECT_EQ(pcm[0], 0);
    EXPECT_NE(pcm[2], 0);
    EXPECT_EQ(m.bus.audio_output.clock, 975u);
}

TEST(BusAudioOutput, SyncKeepsTheCdSampleClockWithTheCdUnitAttachedAndTheOutputOff) {
    GuestMachine m;
    m.bus.enable_cd_control();
    m.cpu.ticks = 21477273;  // one second: CD sample 44100
    m.bus.sync(m.cpu);
    EXPECT_EQ(m.bus.cd_control.audio.cdda_index, 44100u);
    // Sample 44100 falls exactly on the tick reached, because 44100 samples span 21477273 ticks
    // without a remainder, so the sample's tick and the clock agree.
    EXPECT_EQ(m.bus.cd_control.audio.cdda_tick, 21477273u);
    EXPECT_EQ(m.bus.cd_control.audio.cdda_clock, 21477273u);
    EXPECT_FALSE(m.bus.audio_output.enabled);
}

}  // namespace
}  // namespace kov
