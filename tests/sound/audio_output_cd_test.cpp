// CD audio through the audio output: a CUE sheet whose audio track holds one
// known stereo frame throughout is searched and played with $D8, and every
// mixed frame is either silence or that frame divided by three.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cd/adpcm.hpp"
#include "sound/audio_output.hpp"
#include "cd/cd_control.hpp"
#include "sound/psg.hpp"
#include "cd/sector_provider.hpp"
#include "tests/cd/support/disc_files.hpp"

namespace kov::test {
namespace {

// Both samples divide by three without a remainder, to 1000 and -2000, so rounding plays no part.
// Their different sizes and signs reveal swapped channels or bytes.
constexpr std::int16_t track_left = 3000;
constexpr std::int16_t track_right = -6000;

struct CdSound {
    CdControl cd;
    Adpcm adpcm;
    Psg psg;
    AudioOutput out;

    CdSound(std::shared_ptr<SectorProvider> disc, AudioTiming timing) {
        cd.enabled = true;
        cd.scsi.enabled = true;
        cd.audio_enabled = true;
        cd.set_sector_provider(std::move(disc));
        psg.enabled = true;
        psg.clocked = true;
        out.enable(AudioProfile::raw, 44100, timing);
    }
    // The chips hold no links to each other here; the output is handed all three on each call and
    // brings them to the given tick.
    void advance(std::uint64_t tick) { out.advance_to(tick, cd, adpcm, psg); }

    // Moves every clock to the drive's next pending time point.
    void step() {
        std::uint64_t best = 0;
        // Zero stands for no deadline, so it is skipped and also marks that no candidate has been
        // found yet.
        const auto consider = [&](std::uint64_t t) {
            if (t != 0 && (best == 0 || t < best)) best = t;
        };
        // The SCSI deadline counts only while an event is set; the others are judged by their
        // value alone.
        if (cd.scsi.event != 0) consider(cd.scsi.deadline);
        consider(cd.scsi.load_deadline);
        consider(cd.scsi.auto_ack_deadline);
        consider(cd.audio.deadline);
        // A fatal assertion leaves only this function, so callers have to check for it themselves.
        ASSERT_NE(best, 0u) << "the drive has nothing pending";
        advance(best);
    }
    void wait_req() {
        while ((cd.scsi.signals & Scsi::req) == 0) {
            step();
            // Without this check a drive with nothing pending would keep the loop running for
            // ever, since req could no longer rise.
            if (testing::Test::HasFatalFailure()) return;
        }
    }
    void command(const std::vector<std::uint8_t>& bytes) {
        cd.transport_write(0, 0x81);
        for (std::uint8_t b : bytes) {
            // A byte may be sent only while the drive asks for one, so the clocks are advanced
            // until it does.
            wait_req();
            cd.transport_write(1, b);
            cd.transport_write(2, 0x80);
            cd.transport_write(2, 0x00);
        }
    }
};

std::shared_ptr<SectorProvider> constant_audio_disc(const ScratchDir& dir) {
    constexpr std::uint32_t sectors = 150;
    std::vector<std::uint8_t> bin;
    bin.reserve(sectors * 2352);
    // 150 sectors of 588 stereo frames make 88200 frames, two seconds at 44100 Hz. At 4 bytes each
    // they fill the 2352 bytes of every sector.
    for (std::uint32_t i = 0; i < sectors * 588; ++i) {
        for (const std::int16_t s : {track_left, track_right}) {
            // Made unsigned first so that the two halves are well defined: -6000 becomes 0xE890
            // and is stored as 0x90, 0xE8.
            const auto u = static_cast<std::uint16_t>(s);
            bin.push_back(static_cast<std::uint8_t>(u & 0xFF));  // CUE audio is little-endian
            bin.push_back(static_cast<std::uint8_t>(u >> 8));
        }
    }
    write_file(dir / "tone.bin", bin);
    write_file(dir / "tone.cue", std::string("FILE \"tone.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"));
    return open_sector_provider((dir / "tone.cue").string(), "");
}

TEST(AudioOutputCd, PlayedTrackMixesItsKnownFrame) {
    ScratchDir dir;
    const auto disc = constant_audio_disc(dir);
    for (const AudioTiming timing : {AudioTiming::vesk, AudioTiming::legacy}) {
        SCOPED_TRACE(timing == AudioTiming::vesk ? "vesk" : "legacy");
        CdSound s(disc, timing);
        // Search to LBA 10 and play on.
        s.command({0xD8, 0x01, 0x00, 0x00, 0x00, 10, 0x00, 0x00, 0x00, 0x00});
        if (HasFatalFailure()) return;
        std::vector<std::int16_t> pcm;
        const std::uint64_t end = s.out.clock + 2 * 21477273;
        // Advances in steps of a million ticks, 42 in all, and drains after each one, so the
        // samples are collected as they are made.
        for (std::uint64_t t = s.out.clock + 1'000'000; t <= end; t += 1'000'000) {
            s.advance(t);
            const auto chunk = s.out.drain();
            pcm.insert(pcm.end(), chunk.begin(), chunk.end());
        }
        std::uint64_t loud = 0;
        for (std::size_t i = 0; i < pcm.size(); i += 2) {
            // Silence is allowed anywhere, as the search takes time before the first frame sounds.
            // Samples are interleaved, left then right.
            if (pcm[i] == 0 && pcm[i + 1] == 0) continue;
            ++loud;
            ASSERT_EQ(pcm[i], 1000) << "frame " << i / 2;
            ASSERT_EQ(pcm[i + 1], -2000) << "frame " << i / 2;
        }
        // Without a lower bound a run of pure silence would pass the loop above.
        EXPECT_GT(loud, 10000u);
        // The output's own count must agree with the frames found, and the PSG must have added
        // nothing, so the values checked come from the disc alone.
        EXPECT_EQ(s.out.cdda_nonzero, loud);
        EXPECT_EQ(s.out.psg_nonzero, 0u);
    }
}

}  // namespace
}  // namespace kov::test
