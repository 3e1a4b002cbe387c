// The playback cursor and the one-sector PCM cache: each sector is read once
// for its 588 frames, frames follow the play position at the 44100 Hz sample
// ticks, across track boundaries, around repeats and up to the end position;
// a CUE sheet with known PCM plays back exactly, with the fader applied.
#include <gtest/gtest.h>

#include "cd/cd_control.hpp"
#include "tests/cd/support/audio_disc.hpp"
#include "tests/cd/support/disc_files.hpp"
#include "tests/support/fault_text.hpp"

namespace kov {
namespace {

using test::audio_cdb;
using test::audio_disc_frame;
using test::AudioDisc;
using test::AudioHost;
using test::fault_text;

constexpr std::uint64_t master_hz = 21477273;
constexpr std::uint64_t cd_hz = 44100;

// Tick of CD sample n: the first tick at or after n / 44100 s.
std::uint64_t sample_tick(std::uint64_t n) { return (n * master_hz + cd_hz - 1) / cd_hz; }
// The first sample n whose tick is at or after t.
std::uint64_t first_sample_at(std::uint64_t t) { return t == 0 ? 0 : (t - 1) * cd_hz / master_hz + 1; }

std::shared_ptr<AudioDisc> make_disc() {
    return std::make_shared<AudioDisc>(
        test::make_toc(3000, {{0, CdToc::data_type}, {1000, CdToc::audio_type}, {2000, CdToc::audio_type}}));
}

TEST(CddaPcmCache, ReadsEachSectorOnceAndSilencesWhatDoesNotPlay) {
    auto disc = make_disc();
    std::shared_ptr<SectorProvider> reader = disc;
    CddaPcmCache cache;
    for (std::uint32_t f = 0; f < 588; ++f) ASSERT_EQ(cache.sample(reader, 1000, f), audio_disc_frame(1000, f));
    EXPECT_EQ(disc->audio_reads, 1u);
    EXPECT_EQ(cache.sample(reader, 1001, 7), audio_disc_frame(1001, 7));
    EXPECT_EQ(cache.sample(reader, 1001, 0), audio_disc_frame(1001, 0));
    EXPECT_EQ(disc->read_lbas, (std::vector<std::uint32_t>{1000, 1001}));
    // A data sector plays as silence without an audio read.
    EXPECT_EQ(cache.sample(reader, 500, 3), 0u);
    EXPECT_EQ(disc->audio_reads, 2u);
    EXPECT_TRUE(cache.valid);
    EXPECT_EQ(cache.lba, 500u);

    EXPECT_EQ(fault_text([&] { cache.sample(nullptr, 1000, 0); }), "CD audio PCM requires an attached sector provider");
    EXPECT_EQ(fault_text([&] { cache.sample(reader, 1000, 588); }), "CD audio PCM frame is outside its sector");
}

TEST(CddaPcmCache, ANewReaderIsReadEvenAtTheSameAddress) {
    CddaPcmCache cache;
    {
        std::shared_ptr<SectorProvider> first = make_disc();
        cache.sample(first, 1000, 0);
    }
    // The first reader is gone; whatever lives at its address now is
    // another reader, and the cached sector is not its.
    auto disc = make_disc();
    std::shared_ptr<SectorProvider> second = disc;
    EXPECT_EQ(cache.sample(second, 1000, 1), audio_disc_frame(1000, 1));
    EXPECT_EQ(disc->audio_reads, 1u);
    auto other = make_disc();
    cache.sample(other, 1000, 1);
    EXPECT_EQ(other->audio_reads, 1u);
}

struct Played {
    std::vector<std::uint64_t> ticks;
    std::vector<std::uint32_t> frames;
};

// Takes every CD sample from the host's current tick to `end`.
Played sample_until(AudioHost& h, CddaPcmCache& cache, std::uint64_t end) {
    Played out;
    for (std::uint64_t n = first_sample_at(h.now() + 1); sample_tick(n) < end; ++n) {
        h.cd.advance_to(sample_tick(n));
        bool present = false;
        out.ticks.push_back(sample_tick(n));
        out.frames.push_back(h.cd.audio.cursor.sample(h.cd, cache, present));
        EXPECT_TRUE(present);
    }
    return out;
}

TEST(CdAudioCursor, FollowsPlaybackFromItsStartToTheEndPosition) {
    auto disc = make_disc();
    AudioHost h(disc);
    h.issue(audio_cdb(0xD8, 0, 0, 1998));
    h.reply();
    h.issue(audio_cdb(0xD9, 2, 0, 2001));  // across the start of track 3
    const std::uint64_t start = h.cd.audio.playback_deadline;
    // Sectors 1998-2001 of 286363, 286364, 286363 and 286364 ticks.
    const std::uint64_t end = start + 1145454;
    CddaPcmCache cache;
    const Played p = sample_until(h, cache, end + 100000);
    EXPECT_EQ(h.cd.audio.state, CdAudio::stopped);

    // Silence until playback starts, then the sectors' frames in order.
    const std::uint64_t n0 = first_sample_at(start);
    const std::uint64_t n_first = first_sample_at(p.ticks.front());
    std::uint64_t played_in_time = 0;
    for (std::size_t i = 0; i < p.ticks.size(); ++i) {
        if (p.ticks[i] >= start && p.ticks[i] < end) ++played_in_time;
    }
    // Once the drive stops the cursor still gives the final frame of the
    // last sector when only that one is missing.
    const std::uint64_t expected = played_in_time == 4 * 588 - 1 ? 4 * 588 : std::min<std::uint64_t>(played_in_time, 4 * 588);
    for (std::size_t i = 0; i < p.ticks.size(); ++i) {
        SCOPED_TRACE(p.ticks[i]);
        const std::uint64_t k = n_first + i;
        if (k >= n0 && k < n0 + expected) {
            const std::uint64_t index = k - n0;
            ASSERT_EQ(p.frames[i], audio_disc_frame(1998 + static_cast<std::uint32_t>(index / 588), index % 588));
        } else {
            ASSERT_EQ(p.frames[i], 0u);
        }
    }
    EXPECT_EQ(disc->read_lbas, (std::vector<std::uint32_t>{1998, 1999, 2000, 2001}));
}

TEST(CdAudioCursor, BoundaryFrameAfterTheDriveStops) {
    auto disc = make_disc();
    AudioHost h(disc);
    h.issue(audio_cdb(0xD8, 0, 0, 1500));
    h.reply();
    h.issue(audio_cdb(0xD9, 3, 0, 1500));
    h.reply();
    CdAudio::Cursor& cursor = h.cd.audio.cursor;
    CddaPcmCache cache;
    bool present = false;
    // Let playback start, then take 587 frames of the only sector.
    h.cd.advance_to(h.cd.audio.playback_deadline);
    for (int i = 0; i < 587; ++i) cursor.sample(h.cd, cache, present);
    ASSERT_EQ(cursor.frame, 587u);
    h.cd.advance_to(h.cd.audio.sector_deadline);
    ASSERT_EQ(h.cd.audio.state, CdAudio::stopped);
    EXPECT_EQ(cursor.sample(h.cd, cache, present), audio_disc_frame(1500, 587));
    EXPECT_EQ(cursor.sample(h.cd, cache, present), 0u);
    EXPECT_TRUE(cursor.ended);

    // Stopping with more than one frame left cuts the sector short.
    AudioHost g(make_disc());
    g.issue(audio_cdb(0xD8, 0, 0, 1500));
    g.reply();
    g.issue(audio_cdb(0xD9, 3, 0, 1500));
    g.reply();
    g.cd.advance_to(g.cd.audio.playback_deadline);
    CddaPcmCache other;
    for (int i = 0; i < 586; ++i) g.cd.audio.cursor.sample(g.cd, other, present);
    g.cd.advance_to(g.cd.audio.sector_deadline);
    EXPECT_EQ(g.cd.audio.cursor.sample(g.cd, other, present), 0u);
}

TEST(CdAudioCursor, RepeatOfOneSectorWrapsToItsStart) {
    auto disc = make_disc();
    AudioHost h(disc);
    h.issue(audio_cdb(0xD8, 0, 0, 1200));
    h.reply();
    h.issue(audio_cdb(0xD9, 1, 0, 1200));
    h.cd.advance_to(h.cd.audio.playback_deadline);
    CddaPcmCache cache;
    bool present = false;
    for (std::uint32_t i = 0; i < 3 * 588; ++i) {
        ASSERT_EQ(h.cd.audio.cursor.sample(h.cd, cache, present), audio_disc_frame(1200, i % 588)) << i;
    }
    EXPECT_EQ(disc->audio_reads, 1u);
}

TEST(CdAudioCursor, SilentWithoutPlaybackAndRestartsOnANewReader) {
    auto disc = make_disc();
    AudioHost h(disc);
    CddaPcmCache cache;
    bool present = false;
    CdAudio::Cursor& cursor = h.cd.audio.cursor;
    EXPECT_EQ(cursor.sample(h.cd, cache, present), 0u);  // idle
    h.issue(audio_cdb(0xD8, 1, 0, 1300));
    EXPECT_EQ(cursor.sample(h.cd, cache, present), 0u);  // searching
    h.cd.advance_to(h.cd.audio.seek_deadline);
    h.reply();
    for (int i = 0; i < 10; ++i) cursor.sample(h.cd, cache, present);
    EXPECT_EQ(cursor.frame, 10u);

    // A restored machine brings another reader: the cursor starts over at
    // the drive's play position.
    auto replacement = make_disc();
    h.cd.provider = replacement;
    EXPECT_EQ(cursor.sample(h.cd, cache, present), audio_disc_frame(1300, 0));
    EXPECT_EQ(replacement->audio_reads, 1u);

    // No reader at all: the frame is due but cannot be read.
    h.cd.provider.reset();
    EXPECT_EQ(cursor.sample(h.cd, cache, present), 0u);
    EXPECT_FALSE(present);

    // A pause silences at once.
    h.cd.provider = replacement;
    h.select();
    h.send(audio_cdb(0xDA, 0, 0, 0));
    EXPECT_EQ(cursor.sample(h.cd, cache, present), 0u);
    EXPECT_TRUE(present);
}

// Frame k of the CUE fixture's file: left 7k + 3, right -5k, as 16-bit words.
std::int16_t cue_left(std::uint32_t k) { return static_cast<std::int16_t>(k * 7 + 3); }
std::int16_t cue_right(std::uint32_t k) { return static_cast<std::int16_t>(0u - k * 5); }

TEST(CdAudioCursor, CueSheetPcmPlaysAtTheSampleTicksWithTheFader) {
    test::ScratchDir dir;
    // Eight audio sectors; track 2 begins at sector 4.
    std::vector<std::uint8_t> bin(8 * 2352);
    for (std::uint32_t k = 0; k < 8 * 588; ++k) {
        const std::uint16_t l = static_cast<std::uint16_t>(cue_left(k));
        const std::uint16_t r = static_cast<std::uint16_t>(cue_right(k));
        bin[4 * k] = static_cast<std::uint8_t>(l);
        bin[4 * k + 1] = static_cast<std::uint8_t>(l >> 8);
        bin[4 * k + 2] = static_cast<std::uint8_t>(r);
        bin[4 * k + 3] = static_cast<std::uint8_t>(r >> 8);
    }
    test::write_file(dir / "music.bin", bin);
    test::write_file(dir / "music.cue",
                     "FILE \"music.bin\" BINARY\n"
                     "  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                     "  TRACK 02 AUDIO\n    INDEX 01 00:00:04\n");
    AudioHost h(open_sector_provider((dir / "music.cue").string(), ""));
    ASSERT_EQ(h.cd.toc->leadout_lba, 8u);

    // Search with play to sector 2, then play to the end of sector 5: the
    // play waits in BUSY until the search end answers it.
    h.issue(audio_cdb(0xD8, 1, 0, 2));
    const std::uint64_t start = h.cd.audio.seek_deadline;
    h.select();
    h.send(audio_cdb(0xD9, 2, 0, 5));
    ASSERT_EQ(h.cd.audio.seek_deadline, start);
    const std::uint64_t end = start + 1145454;  // four sectors

    // The CD audio fades over 6.5 s from a write a little into playback.
    const std::uint64_t fade_at = start + 100000;
    CddaPcmCache cache;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> played;
    bool faded = false;
    for (std::uint64_t n = first_sample_at(h.now() + 1); sample_tick(n) < end + 50000; ++n) {
        const std::uint64_t t = sample_tick(n);
        if (!faded && t >= fade_at) {
            h.cd.advance_to(fade_at);
            h.cd.write_fader(0x08);
            faded = true;
        }
        h.cd.advance_to(t);
        bool present = false;
        const std::uint32_t v = h.cd.audio.cursor.sample(h.cd, cache, present);
        const double gain = h.cd.fader_gain(false);
        const double expected_gain = t < fade_at || !faded ? 1.0 : 1.0 - double(t - fade_at) / 139602274.0;
        ASSERT_NEAR(gain, expected_gain, 1e-12);
        if (t >= start && t < end) {
            const std::uint64_t k = 2 * 588 + (n - first_sample_at(start));
            ASSERT_EQ(static_cast<std::int16_t>(v), cue_left(static_cast<std::uint32_t>(k))) << t;
            ASSERT_EQ(static_cast<std::int16_t>(v >> 16), cue_right(static_cast<std::uint32_t>(k))) << t;
            played.emplace_back(t, v);
        } else if (t < start) {
            ASSERT_EQ(v, 0u) << t;
        }
    }
    // About four sectors' worth of frames, crossing into track 2 at sector 4.
    EXPECT_GE(played.size(), 4u * 588 - 1);
    EXPECT_LE(played.size(), 4u * 588);
    EXPECT_EQ(h.cd.audio.state, CdAudio::stopped);
}

}  // namespace
}  // namespace kov
