// Captured subchannel Q: Q blocks taken from a CHD image's raw P-W data with
// good and bad CRCs, the counters, the $DD reply under the captured-q
// profile, the profile's preconditions and the sampling faults.
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "cd/cd_control.hpp"
#include "tests/cd/support/audio_disc.hpp"
#include "tests/cd/support/chd_writer.hpp"
#include "tests/cd/support/disc_files.hpp"
#include "tests/support/fault_text.hpp"

namespace kov {
namespace {

using test::audio_cdb;
using test::AudioDisc;
using test::AudioHost;
using test::fault_text;
using Q = std::array<std::uint8_t, 12>;

// Follows captured subchannel Q from a disc image to the drive's $DD reply. Q blocks are
// interleaved into raw P-W bytes, written to a CHD file and read back through a sector provider
// that uses a fake libchdr. sample_subchannel then updates h.cd.subchannel, where last holds the
// newest block with a good CRC and position the newest one that carries a disc position, which the
// reply is built from. The captured_q profile has to be selected before the transport has done any
// work.
const std::string libchdr = std::string(KOV_FAKE_CHDR_DIR) + "/libfake_chdr.so";
// 2352 audio bytes followed by 96 bytes of P-W subchannel.
constexpr std::uint32_t frame_bytes = 2448;

// CRCs from an independent CRC-16/XMODEM (Python's binascii.crc_hqx with
// initial value 0), complemented.
const Q q0 = {0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x5A, 0x28};  // track 1, 00:02:00
const Q q1 = {0x01, 0x01, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x02, 0x01, 0xE0, 0x58};  // 00:02:01
// The position 00:02:02 looks plausible, so the CRC is the one thing that keeps this block out.
const Q q2_bad = {0x01, 0x01, 0x01, 0x00, 0x00, 0x02, 0x00, 0x00, 0x02, 0x02, 0x3E, 0xE8};
const Q q3_catalog = {0x02, 0x12, 0x34, 0x56, 0x78, 0x90, 0x12, 0x30, 0x00, 0x00, 0xEB, 0xD1};  // ADR 2
// Shares its CRC bytes with q5; byte 8 holds 0x03 where q5 has 0x02.
const Q q4_bad = {0x01, 0x01, 0x01, 0x00, 0x00, 0x05, 0x00, 0x00, 0x03, 0x05, 0x29, 0xDA};  // one data bit off
const Q q5 = {0x01, 0x01, 0x01, 0x00, 0x00, 0x05, 0x00, 0x00, 0x02, 0x05, 0x29, 0xDA};

// The index is the LBA within track 1, so reordering this list changes what every later test
// samples.
const Q stored[] = {q0, q1, q2_bad, q3_catalog, q4_bad, q5};

// The terminating zero is part of the metadata and is appended as a counted character, because a
// zero inside a plain literal would end the string early.
std::pair<std::string, std::string> cht2(const std::string& text) { return {"CHT2", text + std::string(1, '\0')}; }

// Track 1: audio LBA 0-5 with raw P-W holding the Q blocks above; track 2:
// audio LBA 6-9 stored without subchannel.
std::shared_ptr<SectorProvider> open_q_disc(const test::ScratchDir& dir) {
    // The disc has 6 + 4 = 10 playable frames but 12 stored ones. CHD pads a track to a multiple
    // of four frames, so track 1 takes up eight and track 2 starts at stored frame 8.
    const test::ChdFile chd = test::build_chd(
        frame_bytes * 4, 12,
        {cht2("TRACK:1 TYPE:AUDIO SUBTYPE:RW_RAW FRAMES:6"), cht2("TRACK:2 TYPE:AUDIO SUBTYPE:NONE FRAMES:4")},
        [](std::uint32_t f, std::uint8_t* bytes) {
            std::fill(bytes, bytes + frame_bytes, 0);
            // The bound also protects the lookup, since stored has six entries; the remaining
            // frames stay zero.
            if (f < 6) {
                const SubchannelBlock raw = test::interleave_q(stored[f]);
                std::copy(raw.begin(), raw.end(), bytes + 2352);
            }
        });
    test::write_file(dir / "q.chd", chd.bytes);
    return open_sector_provider((dir / "q.chd").string(), libchdr);
}

TEST(CdSubchannel, CrcOfTheFixtureBlocks) {
    EXPECT_TRUE(cd_subq_crc_valid(q0));
    EXPECT_TRUE(cd_subq_crc_valid(q1));
    EXPECT_FALSE(cd_subq_crc_valid(q2_bad));
    EXPECT_TRUE(cd_subq_crc_valid(q3_catalog));
    EXPECT_FALSE(cd_subq_crc_valid(q4_bad));
    EXPECT_TRUE(cd_subq_crc_valid(q5));
}

TEST(CdSubchannel, CapturedQBlocksFromAChdImage) {
    // Declared before the host so that it is destroyed after it: the host's provider was opened
    // from a file in this directory.
    test::ScratchDir dir;
    AudioHost h(open_q_disc(dir));
    h.cd.set_subchannel_profile(CdSubchannelProfile::captured_q);
    struct Row {
        std::uint32_t lba;
        const Q* last;      // nullptr: nothing yet
        const Q* position;  // nullptr: nothing yet
        std::uint64_t missing, crc_errors;
    };
    // All rows run on one host, so the counters are running totals and each row builds on the one
    // before. LBA 2 comes before 1 so that its bad CRC meets an older good block, which must
    // survive. LBA 5 comes last to show that a good block replaces both last and position after a
    // bad CRC, a catalog block and a missing one.
    const Row rows[] = {
        {0, &q0, &q0, 0, 0},
        {2, &q0, &q0, 0, 1},             // a bad CRC changes neither block
        {1, &q1, &q1, 0, 1},
        {3, &q3_catalog, &q1, 0, 1},     // ADR 2 is kept as last only
        {4, &q3_catalog, &q1, 0, 2},
        {6, &q3_catalog, &q1, 1, 2},     // stored without subchannel
        {5, &q5, &q5, 1, 2},
    };
    std::uint64_t samples = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.lba);
        h.cd.sample_subchannel(row.lba);
        const CdSubchannelState& s = h.cd.subchannel;
        // The count rises for every attempt in the table, including those with a bad CRC or no
        // stored subchannel.
        EXPECT_EQ(s.samples, ++samples);
        EXPECT_EQ(s.sampled_lba, row.lba);
        EXPECT_EQ(s.missing, row.missing);
        EXPECT_EQ(s.crc_errors, row.crc_errors);
        EXPECT_TRUE(s.last_valid);
        EXPECT_TRUE(s.position_valid);
        EXPECT_EQ(s.last, *row.last);
        EXPECT_EQ(s.position, *row.position);
    }
    // The ten LBAs run from 0 to 9, so 10 is the first one outside.
    EXPECT_EQ(fault_text([&] { h.cd.sample_subchannel(10); }), "captured Q acquisition outside disc");
}

TEST(CdSubchannel, CapturedReplyFollowsPlayback) {
    test::ScratchDir dir;
    AudioHost h(open_q_disc(dir));
    h.cd.set_subchannel_profile(CdSubchannelProfile::captured_q);
    // Before any good block: the status and zeros.
    EXPECT_EQ(h.command(audio_cdb(0xDD, 0, 0, 0)).data, (std::vector<std::uint8_t>{3, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

    h.issue(audio_cdb(0xD8, 0, 0, 1));  // a pause search samples nothing
    h.reply();
    EXPECT_EQ(h.cd.subchannel.samples, 0u);
    EXPECT_EQ(h.command(audio_cdb(0xDD, 0, 0, 0)).data, (std::vector<std::uint8_t>{2, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

    // Playing from LBA 1 samples it at the playback start, then the sector
    // about to play at each sector end.
    h.issue(audio_cdb(0xD9, 3, 0, 3));
    h.reply();
    // Answering the command does not start the sound. Playback begins at its own deadline, and the
    // first sample is taken there.
    h.cd.advance_to(h.cd.audio.playback_deadline);
    EXPECT_EQ(h.cd.subchannel.sampled_lba, 1u);
    // After the two leading bytes come Q bytes 1 to 5 (track, index, relative time) and 7 to 9
    // (absolute time). Byte 6, a zero in the Q block, and the CRC are left out, so q1 reads as
    // track 1, index 1, 00:00:01 and 00:02:01.
    EXPECT_EQ(h.command(audio_cdb(0xDD, 0, 0, 0)).data,
              (std::vector<std::uint8_t>{0, 0, 0x01, 0x01, 0x00, 0x00, 0x01, 0x00, 0x02, 0x01}));
    while (h.cd.audio.state == CdAudio::playing) ASSERT_TRUE(h.step());
    // Sectors 2 (bad CRC) and 3 (catalog) were sampled; the position stays
    // that of sector 1. Past the end position nothing more is sampled.
    EXPECT_EQ(h.cd.subchannel.samples, 3u);
    EXPECT_EQ(h.cd.subchannel.crc_errors, 1u);
    EXPECT_EQ(h.command(audio_cdb(0xDD, 0, 0, 0)).data,
              (std::vector<std::uint8_t>{3, 0, 0x01, 0x01, 0x00, 0x00, 0x01, 0x00, 0x02, 0x01}));
}

TEST(CdSubchannel, ProfileSelectionNeedsAPristineTransportAndPwMedia) {
    auto with_pw = [] {
        auto disc = std::make_shared<AudioDisc>(test::make_toc(100, {{0, CdToc::audio_type}}));
        disc->with_subchannel = true;
        return disc;
    };
    {
        AudioHost h(with_pw());
        EXPECT_EQ(fault_text([&] { h.cd.set_subchannel_profile(static_cast<CdSubchannelProfile>(2)); }),
                  "invalid CD subchannel profile");
        // A single counted audio command is enough to make the transport no longer pristine.
        h.cd.audio.commands = 1;
        EXPECT_EQ(fault_text([&] { h.cd.set_subchannel_profile(CdSubchannelProfile::captured_q); }),
                  "CD subchannel profile selection requires a pristine idle transport");
    }
    {
        AudioHost h(with_pw());
        // One elapsed tick has the same effect, and the rule holds for the synthesized profile as
        // well.
        h.cd.scsi.master_ticks = 1;
        EXPECT_EQ(fault_text([&] { h.cd.set_subchannel_profile(CdSubchannelProfile::synthesized); }),
                  "CD subchannel profile selection requires a pristine idle transport");
    }
    {
        AudioHost h(std::make_shared<AudioDisc>(test::make_toc(100, {{0, CdToc::audio_type}})));
        EXPECT_EQ(fault_text([&] { h.cd.set_subchannel_profile(CdSubchannelProfile::captured_q); }),
                  "captured Q requires an enabled transport with captured P-W media");
        // A host without a disc gets the same fault as one whose disc lacks subchannel data.
        test::Host bare;
        EXPECT_EQ(fault_text([&] { bare.cd.set_subchannel_profile(CdSubchannelProfile::captured_q); }),
                  "captured Q requires an enabled transport with captured P-W media");
        CdControl off;  // synthesized needs no transport
        off.set_subchannel_profile(CdSubchannelProfile::synthesized);
    }
}

// A reader whose subchannel read reports a sector error.
class FailingPw final : public SectorProvider {
public:
    DataSector read(std::uint32_t) override { return {}; }
    AudioSector read_audio(std::uint32_t) override { return {}; }
    bool audio_playable(std::uint32_t) const override { return true; }
    ProgramPosition program_track(std::uint32_t) const override { return {}; }
    // Claims to have subchannel data so that sampling gets past the media check and reaches the
    // read that throws.
    bool has_subchannel() const override { return true; }
    std::optional<SubchannelBlock> read_subchannel(std::uint32_t lba) override {
        // This error type normally describes a failed data sector. Coming from a subchannel read
        // it must end as a fault, not as sense data.
        throw SectorReadError(SectorReadReason::gap, lba, "no sector");
    }
    // Returns a reference, so the table has to be a member that lives as long as the reader.
    const CdToc& toc() const override { return toc_; }

private:
    CdToc toc_ = test::make_toc(100, {{0, CdToc::audio_type}});
};

TEST(CdSubchannel, SamplingFaultsLeaveTheStateAlone) {
    auto disc = std::make_shared<AudioDisc>(test::make_toc(100, {{0, CdToc::audio_type}}));
    disc->with_subchannel = true;
    disc->subchannel[7] = test::interleave_q(q0);
    AudioHost h(disc);
    h.cd.sample_subchannel(7);  // synthesized: nothing
    EXPECT_EQ(h.cd.subchannel.samples, 0u);
    h.cd.set_subchannel_profile(CdSubchannelProfile::captured_q);
    // One good sample gives the state something to lose: samples is 1 and both blocks are valid.
    h.cd.sample_subchannel(7);
    const CdSubchannelState good = h.cd.subchannel;
    EXPECT_EQ(good.position, q0);

    struct Row {
        const char* what;
        std::function<void(CdControl&)> spoil;
        const char* fault;
    };
    // The counters start at samples 1 and missing 0. Missing 5 exceeds the samples, and crc_errors
    // 2 exceeds the one block found, samples - missing. The provider rows assign the member
    // directly, because attaching through set_sector_provider would be refused once a reader is
    // present.
    const Row rows[] = {
        {"missing above samples", [](CdControl& cd) { cd.subchannel.missing = 5; }, "CD subchannel counters are inconsistent"},
        {"crc errors above found", [](CdControl& cd) { cd.subchannel.crc_errors = 2; }, "CD subchannel counters are inconsistent"},
        {"samples at maximum",
         [](CdControl& cd) { cd.subchannel.samples = std::numeric_limits<std::uint64_t>::max(); },
         "CD subchannel counter overflow"},
        {"reader gone", [](CdControl& cd) { cd.provider.reset(); }, "captured Q lost its captured P-W media"},
        {"reader without P-W",
         [](CdControl& cd) { cd.provider = std::make_shared<AudioDisc>(test::make_toc(100, {{0, CdToc::audio_type}})); },
         "captured Q lost its captured P-W media"},
        {"sector error", [](CdControl& cd) { cd.provider = std::make_shared<FailingPw>(); },
         "subchannel provider returned a user-data sector error"},
        {"profile", [](CdControl& cd) { cd.subchannel_profile = static_cast<CdSubchannelProfile>(2); },
         "invalid CD subchannel profile"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Each row spoils its own copy, so h.cd keeps the good state for the next one.
        CdControl cd = h.cd;
        row.spoil(cd);
        // Taken after spoil, which may itself change the counters; the comparison must cover only
        // what the failed sample did.
        const CdSubchannelState before = cd.subchannel;
        EXPECT_EQ(fault_text([&] { cd.sample_subchannel(7); }), row.fault);
        EXPECT_EQ(cd.subchannel, before);
    }
    // The $DD reply refuses an unknown profile too.
    h.cd.subchannel_profile = static_cast<CdSubchannelProfile>(2);
    EXPECT_EQ(fault_text([&] { h.command(audio_cdb(0xDD, 0, 0, 0)); }), "invalid CD subchannel profile");
}

}  // namespace
}  // namespace kov
