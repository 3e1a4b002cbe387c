// The audio output on its own devices: frame schedules, the CD-sample clock,
// mixing and its limits, the ring with its statistics and hash, the filtered
// profile's frame counts, and the faults.
#include <gtest/gtest.h>

#include <string>

#include "cd/adpcm.hpp"
#include "sound/audio_output.hpp"
#include "cd/cd_control.hpp"
#include "sound/psg.hpp"
#include "platform/fault.hpp"
#include "tests/support/fault_text.hpp"

namespace kov {
namespace {

using test::fault_text;

// One 44100 Hz frame lasts 487 ticks and 573/44100 of a tick, since 487 * 44100 + 573 = 21477273.
// Successive frames are therefore 487 or 488 whole ticks apart, and the rounding of each frame's
// tick has to be pinned down.
constexpr std::uint64_t master_hz = 21477273;

// An audio output together with the three sources it mixes. The output takes the sources as
// arguments on each advance, so a test can set device fields directly between two advances and the
// next frame sees them.
struct Sound {
    CdControl cd;
    Adpcm adpcm;
    Psg psg;
    AudioOutput out;

    explicit Sound(AudioTiming timing = AudioTiming::vesk, AudioProfile profile = AudioProfile::raw,
                   std::uint32_t rate = 44100) {
        psg.enabled = true;
        psg.clocked = true;
        out.enable(profile, rate, timing);
    }
    void advance(std::uint64_t tick) { out.advance_to(tick, cd, adpcm, psg); }
};

// Adding 44099 before the division rounds up: for k = 2, (42954546 + 44099) / 44100 gives 975,
// where the plain division below gives 974.
std::uint64_t ceil_tick(std::uint64_t k) { return (k * master_hz + 44099) / 44100; }
std::uint64_t floor_tick(std::uint64_t k) { return k * master_hz / 44100; }

TEST(AudioFrameSchedule, FramesFallOnTheCeilingUnderVeskAndTheFloorUnderLegacy) {
    for (const AudioTiming timing : {AudioTiming::vesk, AudioTiming::legacy}) {
        SCOPED_TRACE(timing == AudioTiming::vesk ? "vesk" : "legacy");
        Sound s(timing);
        const auto tick_of = timing == AudioTiming::vesk ? ceil_tick : floor_tick;
        std::vector<std::uint64_t> ks;
        for (std::uint64_t k = 1; k <= 1500; ++k) ks.push_back(k);
        // At k = 44100 and 88200 the division leaves no remainder, so both roundings meet on the
        // same tick, 21477273 and 42954546. These two ranges step across those points, where a
        // wrong carry in the accumulated phase would shift a frame by one tick.
        for (std::uint64_t k = 44095; k <= 44105; ++k) ks.push_back(k);
        for (std::uint64_t k = 88195; k <= 88205; ++k) ks.push_back(k);
        for (std::uint64_t k : ks) {
            // Checking one tick early as well as on the tick fixes the exact position; a frame
            // that came too soon would pass the second check alone.
            s.advance(tick_of(k) - 1);
            ASSERT_EQ(s.out.frames, k - 1) << "frame " << k;
            s.advance(tick_of(k));
            ASSERT_EQ(s.out.frames, k) << "frame " << k;
        }
    }
    EXPECT_EQ(ceil_tick(1), 488u);
    EXPECT_EQ(ceil_tick(2), 975u);
    EXPECT_EQ(floor_tick(1), 487u);
    EXPECT_EQ(floor_tick(2), 974u);
}

// The output is never enabled here, so no frames are produced and each advance has to place the
// CD-sample clock directly from the tick, however far the jump. The index is the number of samples
// due by t: 0 at tick 487 and 1 at 488.
TEST(AudioFrameSchedule, CdSampleClockReDerivedWhileCdAudioIsDetached) {
    CdControl cd;
    cd.enabled = true;
    Adpcm adpcm;
    Psg psg;
    AudioOutput out;
    for (std::uint64_t t : {std::uint64_t{0}, std::uint64_t{487}, std::uint64_t{488}, std::uint64_t{123456789},
                            std::uint64_t{1} << 50}) {
        SCOPED_TRACE(t);
        out.advance_to(t, cd, adpcm, psg);
        // At t = 2^50 the product with 44100 is about 5e19, beyond 64 bits, so the expected value
        // is worked out in 128 bits.
        const std::uint64_t n = static_cast<std::uint64_t>((unsigned __int128){t} * 44100 / master_hz);
        EXPECT_EQ(cd.audio.cdda_index, n);
        EXPECT_EQ(cd.audio.cdda_clock, t);
        EXPECT_TRUE(audio_detail::cd_sample_clock_consistent(cd.audio));
        EXPECT_LE(cd.audio.cdda_tick, t);
        EXPECT_GT(cd.audio.cdda_next_tick, t);
        // The accumulator continues the ceiling schedule from there.
        std::uint64_t next = cd.audio.cdda_next_tick;
        std::uint32_t phase = cd.audio.cdda_phase;
        // The derived next tick belongs to sample n + 1, so one step must land on sample n + 2.
        // This shows that the phase was derived correctly too, not just the two ticks.
        ASSERT_TRUE(audio_detail::step_frame_clock(next, phase));
        EXPECT_EQ(next, static_cast<std::uint64_t>(((unsigned __int128){n} + 2) * master_hz / 44100 +
                                                   ((((unsigned __int128){n} + 2) * master_hz % 44100) != 0)));
    }
    EXPECT_FALSE(out.enabled);
    EXPECT_EQ(out.frames, 0u);
    // The last advance left the clock at 2^50. Going back to 5 faults even though the output
    // itself is off.
    EXPECT_EQ(fault_text([&] { out.advance_to(5, cd, adpcm, psg); }), "CPU/CD sample clock regression");
}

// What a checkpoint of the output must show to go on: the next frame at
// most one frame period ahead, the sound generator never ahead of the
// processor nor behind the last frame, and CD samples due on the ticks of
// their clock. A run keeps all three at every tick.
TEST(AudioFrameSchedule, ARunKeepsItsFramesGeneratorAndCdSamplesInStep) {
    for (const AudioTiming timing : {AudioTiming::vesk, AudioTiming::legacy}) {
        SCOPED_TRACE(timing == AudioTiming::vesk ? "vesk" : "legacy");
        Sound s(timing);
        s.cd.enabled = true;
        s.cd.audio_enabled = true;
        std::uint64_t t = 0;
        for (std::uint64_t i = 0; i < 3000; ++i) {
            // The product is taken before the remainder, and 7919 shares no factor with 1000, so
            // 3000 rounds use every step from 1 to 1000 three times. That makes 1501500 ticks, or
            // about 3083 frames, with steps both shorter and longer than a frame period.
            t += 1 + i * 7919 % 1000;
            s.advance(t);
            if (i % 3 == 0) {
                // The write leaves the generator's clock at t, usually between two frames, which
                // the step check must accept.
                s.psg.advance_to(t);  // a register write
                s.psg.write(0, 1);
            }
            ASSERT_TRUE(s.out.frame_due_in_time()) << "tick " << t;
            ASSERT_TRUE(s.out.psg_in_step(s.psg, t)) << "tick " << t;
            ASSERT_TRUE(audio_detail::cd_sample_clock_consistent(s.cd.audio)) << "tick " << t;
        }
        EXPECT_GT(s.out.frames, 2000u);

        EXPECT_FALSE(s.out.psg_in_step(s.psg, s.psg.clock - 1)) << "ahead of the processor";
        // From here the state is bent by hand to find the edges of each check. The lower bound is
        // inclusive: exactly one longest frame before the next frame still passes, and one tick
        // less fails. This has to come before next_frame_tick is overwritten below.
        s.psg.clock = s.out.next_frame_tick - audio_detail::longest_frame_ticks;
        EXPECT_TRUE(s.out.psg_in_step(s.psg, t)) << "a frame period before the next frame";
        --s.psg.clock;
        EXPECT_FALSE(s.out.psg_in_step(s.psg, t)) << "behind the last frame";
        s.out.next_frame_tick = s.out.clock + audio_detail::longest_frame_ticks + 1;
        EXPECT_FALSE(s.out.frame_due_in_time());
        // The ticks are left alone, so the phase by itself must be enough to make the CD-sample
        // clock inconsistent.
        ++s.cd.audio.cdda_phase;
        EXPECT_FALSE(audio_detail::cd_sample_clock_consistent(s.cd.audio));
    }
}

// The three sources are summed at full width, divided by three and then limited. Limiting any
// source first would hide the overflow rows: 3 * 40000 / 3 is still 40000 and is cut to 32767 at
// the end.
TEST(AudioMixing, SumsDivideByThreeAndLimitToSixteenBits) {
    struct Row {
        std::int32_t psg, cd, adpcm;
        std::int16_t expected;
    };
    const Row rows[] = {
        {0, 0, 0, 0},
        {1, 1, 0, 0},
        {-2, 0, 0, 0},         // truncation toward zero
        {-3, 0, 0, -1},
        {32767, 32767, 32767, 32767},
        {32767, 32767, 32766, 32766},
        {40000, 40000, 40000, 32767},
        {-32768, -32768, -32768, -32768},
        {-32768, -32768, -32770, -32768},  // -98306 divides to -32768
        {-40000, -40000, -40000, -32768},
        {100, -50, 1000, 350},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.psg << " " << r.cd << " " << r.adpcm);
        EXPECT_EQ(audio_detail::mix_side(r.psg, r.cd, r.adpcm), r.expected);
    }
    // The unit's 12-bit value is centred on 2048 and scaled by 16, so 4095 gives 2047 * 16 = 32752
    // and the positive side stops short of 32767.
    EXPECT_EQ(audio_detail::adpcm_part(2048), 0);
    EXPECT_EQ(audio_detail::adpcm_part(0), -32768);
    EXPECT_EQ(audio_detail::adpcm_part(4095), 32752);
    EXPECT_EQ(audio_detail::adpcm_part(2049), 16);
    EXPECT_EQ(audio_detail::fade(-32768, 0.5), -16384);
    // Fading truncates toward zero like the mix: -3.5 becomes -3, and 6.993 becomes 6.
    EXPECT_EQ(audio_detail::fade(-7, 0.5), -3);
    EXPECT_EQ(audio_detail::fade(7, 0.999), 6);
}

TEST(AudioMixing, APlayingAdpcmUnitAtZeroGivesMinusAThirdOfFullScale) {
    Sound s;
    s.adpcm.enabled = true;
    s.adpcm.playing = true;
    s.adpcm.control = 0x20;
    s.adpcm.value = 0;
    // Keep the unit from decoding: nothing is due before the first frame.
    s.adpcm.sample_phase = 0;
    s.advance(488);
    ASSERT_EQ(s.out.frames, 1u);
    const auto pcm = s.out.drain();
    ASSERT_EQ(pcm.size(), 2u);
    // The value 0 maps to -32768, and a third of that, -10922.67, truncates to -10922 on both
    // sides.
    EXPECT_EQ(pcm[0], -10922);
    EXPECT_EQ(pcm[1], -10922);
    EXPECT_EQ(s.out.adpcm_nonzero, 1u);
    EXPECT_EQ(s.out.psg_nonzero, 0u);
    EXPECT_EQ(s.out.mixed_nonzero, 1u);
    EXPECT_EQ(s.out.peak, 10922u);

    // At rest, or under reset, the unit contributes nothing.
    Sound rest;
    rest.adpcm.enabled = true;
    rest.adpcm.playing = true;
    // This is the 0x20 of the first case with the reset bit 0x80 added. The frame is still
    // produced, but as two zero samples instead of -10922.
    rest.adpcm.control = 0xA0;
    rest.adpcm.value = 0;
    rest.advance(488);
    EXPECT_EQ(rest.out.adpcm_nonzero, 0u);
    EXPECT_EQ(rest.out.drain(), (std::vector<std::int16_t>{0, 0}));
}

TEST(AudioRing, AFullRingDropsTheOldestFrames) {
    AudioOutput out;
    // The frames are numbered 0 to 8194 and the ring holds 8192, so 0, 1 and 2 are lost. Frame 3
    // is then the oldest, and 8194 sits in the last place, index 8191. Dropped frames still count
    // in the total.
    for (int i = 0; i < 8192 + 3; ++i) out.append({static_cast<std::int16_t>(i), static_cast<std::int16_t>(-i)});
    EXPECT_EQ(out.pending_pcm_frames, 8192u);
    EXPECT_EQ(out.discarded_frames, 3u);
    EXPECT_EQ(out.frames, 8195u);
    const auto pcm = out.drain();
    ASSERT_EQ(pcm.size(), 2u * 8192);
    EXPECT_EQ(pcm[0], 3);
    EXPECT_EQ(pcm[1], -3);
    EXPECT_EQ(pcm[2 * 8191], 8194);
    EXPECT_EQ(out.pending_pcm_frames, 0u);
    EXPECT_EQ(out.head, 3u);
    EXPECT_TRUE(out.drain().empty());
    // With the head at 3 rather than 0, one more frame must still come back intact.
    out.append({9, 9});
    EXPECT_EQ(out.drain(), (std::vector<std::int16_t>{9, 9}));
    EXPECT_EQ(out.frames, 8196u);
}

TEST(AudioRing, HashPeakAndNonzeroCountOfAKnownSequence) {
    AudioOutput out;
    // The hash starts from the 64-bit FNV offset basis, so an output without frames already has a
    // defined value.
    EXPECT_EQ(out.pcm_hash, 0xcbf29ce484222325ull);
    for (const AudioFrame f : {AudioFrame{0, 0}, AudioFrame{1, -1}, AudioFrame{32767, -32768}, AudioFrame{-2, 258}}) {
        out.append(f);
    }
    EXPECT_EQ(out.pcm_hash, 12186211320061800098ull);  // tests/cd/reference/audio_reference.py
    // The magnitude of -32768 does not fit in a signed 16-bit sample, so the peak must be held
    // wider. A frame counts once as nonzero even when both of its sides are.
    EXPECT_EQ(out.peak, 32768u);
    EXPECT_EQ(out.mixed_nonzero, 3u);
    EXPECT_EQ(out.frames, 4u);
}

TEST(AudioProcessing, FilteredProfileCountsSourceFramesAndResamples) {
    for (const std::uint32_t rate : {44100u, 48000u}) {
        SCOPED_TRACE(rate);
        Sound s(AudioTiming::vesk, AudioProfile::filtered, rate);
        EXPECT_EQ(s.out.output_rate(), rate);
        EXPECT_EQ(s.out.profile(), AudioProfile::filtered);
        // 48000 / 44100 reduces to 160 / 147, so 147 source frames make exactly 160 output frames
        // with no fraction left over. The resampler's 31 frames of latency do not lower that
        // count.
        s.advance(ceil_tick(147));
        const AudioProcessingStats stats = s.out.processing_stats();
        EXPECT_EQ(stats.source_frames, 147u);
        EXPECT_EQ(stats.latency_source_frames, rate == 48000 ? 31u : 0u);
        // Silence in, silence out: the unfiltered and filtered streams agree
        // frame for frame at the source rate.
        if (rate == 44100) {
            EXPECT_EQ(stats.raw_pcm_hash, s.out.pcm_hash);
        }
        EXPECT_EQ(stats.raw_mixed_nonzero, 0u);
        EXPECT_EQ(s.out.frames, rate == 48000 ? 160u : 147u);
        EXPECT_EQ(s.out.processing->resampler.input_frames, 147u);
    }
    AudioOutput none;
    // Without an enable there is no processing record to read, and the queries must still answer
    // with defaults: zero counts and the hash's starting value.
    EXPECT_EQ(none.processing_stats(), (AudioProcessingStats{0, 0xcbf29ce484222325ull, 0, 0, 0}));
    EXPECT_EQ(none.output_rate(), 44100u);
    EXPECT_EQ(none.timing(), AudioTiming::vesk);
    EXPECT_EQ(none.profile(), AudioProfile::raw);
}

TEST(AudioProcessing, AResetAdpcmUnitResetsItsFilter) {
    Sound s(AudioTiming::legacy, AudioProfile::filtered, 44100);
    s.adpcm.enabled = true;
    s.adpcm.value = 4095;
    s.advance(floor_tick(3));
    EXPECT_NE(s.out.processing->adpcm_filter, AdpcmPresentationFilter{});
    s.adpcm.control = 0x80;
    // 2048 is the rest value, which converts to zero. The one frame after the reset therefore
    // feeds the filter silence, and anything left in its output would have come from before the
    // reset.
    s.adpcm.value = 2048;
    s.advance(floor_tick(4));
    // Reset, then one sample at rest: the filter holds only zeros.
    EXPECT_EQ(s.out.processing->adpcm_filter.previous_output, 0.0f);
    // The gain is set by hand so that the comparison shows a direct reset restoring it as well as
    // the sample history.
    s.out.processing->adpcm_filter.smoothed_gain = 0.5f;
    s.out.reset_adpcm_filter();
    EXPECT_EQ(s.out.processing->adpcm_filter, AdpcmPresentationFilter{});
}

TEST(AudioOutputFaults, EnableAndClockRules) {
    AudioOutput out;
    EXPECT_EQ(fault_text([&] { out.enable(AudioProfile::raw, 48000, AudioTiming::vesk); }),
              "unsupported audio profile or output rate");
    EXPECT_EQ(fault_text([&] { out.enable(static_cast<AudioProfile>(2), 44100, AudioTiming::vesk); }),
              "unsupported audio profile or output rate");
    EXPECT_EQ(fault_text([&] { out.enable(AudioProfile::filtered, 32000, AudioTiming::vesk); }),
              "unsupported audio profile or output rate");
    // The profile and rate are a valid pair here, so the timing is what gets refused. After all
    // these refusals the output must still be off and hold no processing record.
    EXPECT_EQ(fault_text([&] { out.enable(AudioProfile::filtered, 48000, static_cast<AudioTiming>(2)); }),
              "unsupported audio timing");
    EXPECT_FALSE(out.enabled);
    EXPECT_EQ(out.processing, nullptr);
    out.enable(AudioProfile::filtered, 48000, AudioTiming::legacy);
    EXPECT_EQ(out.next_frame_tick, 487u);
    EXPECT_EQ(fault_text([&] { out.enable(AudioProfile::raw, 44100, AudioTiming::vesk); }),
              "audio output must be enabled before guest execution");

    Sound s;
    s.advance(1000);
    // Moving the CD-sample clock back to 0 keeps its own regression fault out of the way, so that
    // the output's clock is the one to object to tick 999.
    s.cd.audio.cdda_clock = 0;
    EXPECT_EQ(fault_text([&] { s.advance(999); }), "CPU/audio output clock regression");
    // Frames 3 to 441003 in one call: one over the bound.
    EXPECT_EQ(fault_text([&] { s.advance(ceil_tick(441003)); }), "audio source/output advance exceeds ten-second work bound");

    Sound fine;
    EXPECT_NO_THROW(fine.advance(ceil_tick(441000)));
    EXPECT_EQ(fine.out.frames, 441000u);
    EXPECT_EQ(fine.out.discarded_frames, 441000u - 8192);

    // The processing record has a single owner: the move hands it over and leaves null behind,
    // while the frame count travels with the output.
    AudioOutput moved = std::move(fine.out);
    EXPECT_NE(moved.processing, nullptr);
    EXPECT_EQ(fine.out.processing, nullptr);
    EXPECT_EQ(moved.frames, 441000u);
}

TEST(AudioMixing, ASoundGeneratorWriteInsideAFrameLandsAtItsTick) {
    Sound s;
    s.advance(600);
    // The bus's write path: sync, bring the generator to the access tick, write.
    s.psg.advance_to(600);
    // The channel is selected first because the balance, control and sample writes go to the
    // selected channel. Control comes before the sample, so that DDA is already on when the level
    // arrives: 0xDF is 0x80 for on, 0x40 for DDA and 0x1F for volume.
    s.psg.write(0, 0);        // channel 0
    s.psg.write(1, 0xFF);     // main balance
    s.psg.write(5, 0xFF);     // channel balance
    s.psg.write(4, 0xDF);     // on, DDA, full volume
    s.psg.write(6, 0x1F);     // DDA sample
    EXPECT_EQ(s.psg.clock, 600u);
    // The generator stands at 600, past the frame at 488 but before the one at 975, so the output
    // must carry on from there instead of treating it as out of step.
    EXPECT_NO_THROW(s.advance(975));
    EXPECT_EQ(s.out.frames, 2u);
    const auto pcm = s.out.drain();
    EXPECT_EQ(pcm[0], 0);  // the frame at 488 precedes the write
    EXPECT_NE(pcm[2], 0);  // the frame at 975 hears it
    EXPECT_EQ(s.out.psg_nonzero, 1u);
}

}  // namespace
}  // namespace kov
