// CHD version 5 images read through a stand-in libchdr: header and metadata
// refusals, track layout, reads of every kind, the hunk cache and the
// library's life cycle.
#include "cd/chd_reader.hpp"
#include "cd/image_provider.hpp"

#include <cstring>
#include <set>
#include <string>

#include "platform/dynamic_library.hpp"
#include "platform/fault.hpp"
#include "tests/cd/support/chd_writer.hpp"
#include "tests/cd/support/disc_files.hpp"
#include "tests/support/fault_text.hpp"

namespace kov {
namespace {

using test::build_chd;
using test::ChdFile;
using test::fault_text;
using test::put_big_endian;
using test::ScratchDir;

// One stored frame is 2352 bytes of sector area followed by 96 bytes of subchannel. The images
// here use this as their unit size, so a hunk must be a whole multiple of it.
constexpr std::uint32_t frame_bytes = 2448;
// Defined ahead of libchdr on purpose: globals in one source file are initialized in order of
// definition, and libchdr is built from this string.
const std::string fake_dir = KOV_FAKE_CHDR_DIR;
const std::string libchdr = fake_dir + "/libfake_chdr.so";

// Frame f holds (f * 13 + i * 7) & 0xFF at byte i, except where a test puts
// a MODE1 sync and header.
std::uint8_t frame_byte(std::uint32_t f, std::size_t i) { return static_cast<std::uint8_t>(f * 13 + i * 7); }

// Fills the whole frame, subchannel area included, so a read at a wrong offset or from a
// neighbouring frame gives different bytes. It is passed to build_chd as is, or called first and
// then partly overwritten by raw_header.
void plain_fill(std::uint32_t f, std::uint8_t* bytes) {
    for (std::size_t i = 0; i < frame_bytes; ++i) bytes[i] = frame_byte(f, i);
}

// Writes the sync pattern 00, ten FF bytes, 00, and the mode at byte 15. Bytes 12-14 keep whatever
// the fill put there, so reads that succeed on such frames also show that the address bytes are
// not checked. Call it after plain_fill, which would otherwise wipe the header.
void raw_header(std::uint8_t* bytes, std::uint8_t mode) {
    bytes[0] = 0;
    std::fill(bytes + 1, bytes + 11, 0xFF);
    bytes[11] = 0;
    bytes[15] = mode;
}

// The terminating NUL is added as a separate string because a "\0" inside a literal would end the
// text when it is converted to std::string. Track 5 of full_disc has no NUL, so both endings are
// exercised.
std::pair<std::string, std::string> cht2(const std::string& text) { return {"CHT2", text + std::string(1, '\0')}; }

// Counters exported by the stand-in library.
struct FakeCounters {
    // This extra handle keeps the library loaded while the object lives, so its counters survive
    // after a reader lets go of its own handle.
    DynamicLibrary library = DynamicLibrary::open(libchdr);
    // Reads through the exported address on each call, so the result is the current count and not
    // a copy from construction. The symbol must name an int.
    int value(const char* name) const { return *static_cast<int*>(library.symbol(name)); }
    int opens() const { return value("fake_chdr_open_calls"); }
    int reads() const { return value("fake_chdr_read_calls"); }
    int closes() const { return value("fake_chdr_close_calls"); }
};

// Writes the image under one fixed name, so a second call with the same directory replaces the
// file below any disc still open from the first. Refusals from open_sector_provider pass through
// to the caller. The cast exposes the concrete provider's tracks and cached_hunk, and yields null
// if another kind of provider came back.
std::shared_ptr<detail::ImageProvider> open_chd(const ScratchDir& dir, const ChdFile& chd,
                                                const std::string& library = libchdr) {
    test::write_file(dir / "disc.chd", chd.bytes);
    return std::dynamic_pointer_cast<detail::ImageProvider>(open_sector_provider((dir / "disc.chd").string(), library));
}

// A disc with every kind of track and subchannel, four frames a hunk:
//   T1 MODE1 RW_RAW          LBA  0-5   frames  0-5
//   T2 MODE1_RAW             LBA  6-9   frames  8-11 (frame 9 has mode byte 2)
//   T3 AUDIO RW_RAW, stored RW_RAW pregap LBA 10-12 (frames 12-14), program LBA 13-14 (frames 15-16)
//   T4 AUDIO cooked RW, stored pregap LBA 15 (frame 20), program LBA 16-19 (frames 21-24), postgap 20-21
//   T5 AUDIO, unstored pregap LBA 22-23, program LBA 24-27 (frames 28-31); leadout 28
ChdFile full_disc() {
    // In the image each track is padded to a multiple of four frames, while LBAs run on without
    // the padding. Track 1 has 6 frames and occupies 8, so track 2 starts at image frame 8 but at
    // LBA 6. Track 3 has 5 frames from 12 and is padded to 20, track 4 has 5 from 20 and is padded
    // to 28, and track 5 ends the image at 32.
    const std::vector<std::pair<std::string, std::string>> metadata = {
        cht2("TRACK:1 TYPE:MODE1 SUBTYPE:RW_RAW FRAMES:6"),
        cht2("TRACK:2 TYPE:MODE1_RAW SUBTYPE:NONE FRAMES:4 PREGAP:0 PGTYPE:MODE1 PGSUB:NONE POSTGAP:0"),
        cht2("TRACK:3 TYPE:AUDIO SUBTYPE:RW_RAW FRAMES:5 PREGAP:3 PGTYPE:VAUDIO PGSUB:RW_RAW"),
        cht2("TRACK:4 TYPE:AUDIO SUBTYPE:RW FRAMES:5 PREGAP:1 PGTYPE:VAUDIO POSTGAP:2"),
        {"CHTR", "TRACK:5 TYPE:AUDIO FRAMES:4 PREGAP:2"},
    };
    // The logical size must equal the padded sum of the tracks, 8 + 4 + 8 + 8 + 4 = 32 frames, or
    // the reader refuses the image.
    return build_chd(frame_bytes * 4, 32, metadata, [](std::uint32_t f, std::uint8_t* bytes) {
        plain_fill(f, bytes);
        // Frames 8-11 belong to the MODE1_RAW track, whose reads check the raw header. Mode 2 in
        // frame 9 makes LBA 7 the one sector of that track that is refused.
        if (f >= 8 && f <= 11) raw_header(bytes, f == 9 ? 2 : 1);
    });
}

// Checks the two position systems side by side: start is the LBA of the program area, chd_frame
// the image frame that holds it.
TEST(ChdReader, LaysOutTracksGapsAndPadding) {
    ScratchDir dir;
    const auto disc = open_chd(dir, full_disc());
    ASSERT_NE(disc, nullptr);
    struct Expected {
        std::uint32_t start, frames;
        std::uint64_t chd_frame;
        std::uint32_t pregap, pregap_bytes;
    };
    // Track 3: its 3 stored pregap frames count within FRAMES, so the program is 5 - 3 = 2 frames,
    // at LBA 10 + 3 = 13 and image frame 12 + 3 = 15. Track 5: track 4 ends at LBA 20, its postgap
    // adds 2 and the unstored pregap 2 more, giving LBA 24, while the image frame is a plain 28.
    // An unstored pregap is reported as 0. The last column is nonzero only for track 3, the one
    // with a PGSUB of RW_RAW.
    const Expected expected[] = {{0, 6, 0, 0, 0}, {6, 4, 8, 0, 0}, {13, 2, 15, 3, 2352}, {16, 4, 21, 1, 0}, {24, 4, 28, 0, 0}};
    ASSERT_EQ(disc->tracks.size(), 5u);
    for (std::size_t k = 0; k < 5; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(disc->tracks[k].start, expected[k].start);
        EXPECT_EQ(disc->tracks[k].frames, expected[k].frames);
        EXPECT_EQ(disc->tracks[k].chd_frame, expected[k].chd_frame);
        EXPECT_EQ(disc->tracks[k].pregap, expected[k].pregap);
        EXPECT_EQ(disc->tracks[k].pregap_bytes, expected[k].pregap_bytes);
        // The second value is the track's control field: 4 marks the two data tracks, 0 the audio
        // tracks.
        EXPECT_EQ(disc->toc().tracks[k], (CdToc::Track{expected[k].start, static_cast<std::uint8_t>(k < 2 ? 4 : 0)}));
    }
    EXPECT_EQ(disc->toc().track_count, 5u);
    EXPECT_EQ(disc->toc().leadout_lba, 28u);
    // The digest covers the CHD file as stored on disk, not the decoded sectors.
    EXPECT_EQ(disc->toc().image_sha256, test::sha256sum(dir / "disc.chd"));
    EXPECT_EQ(disc->hunk_bytes, frame_bytes * 4);
}

TEST(ChdReader, WorkedTrackExamples) {
    ScratchDir dir;
    {
        // 1000 raw frames, eight a hunk: LBA 7 and LBA 8 lie in hunks 0 and 1.
        const ChdFile chd = build_chd(19584, 1000, {cht2("TRACK:1 TYPE:MODE1_RAW SUBTYPE:NONE FRAMES:1000")},
                                      [](std::uint32_t f, std::uint8_t* bytes) {
                                          plain_fill(f, bytes);
                                          raw_header(bytes, 1);
                                      });
        const auto disc = open_chd(dir, chd);
        EXPECT_EQ(disc->toc().leadout_lba, 1000u);
        // With eight frames a hunk, LBA 7 is in hunk 7 / 8 = 0 and LBA 8 in hunk 8 / 8 = 1, so the
        // cached hunk number must change between the two reads.
        disc->read(7);
        EXPECT_EQ(disc->cached_hunk, 0);
        const DataSector eight = disc->read(8);
        EXPECT_EQ(disc->cached_hunk, 1);
        // User data of a raw MODE1 frame starts after 12 sync bytes and 4 header bytes, hence
        // offset 16.
        EXPECT_EQ(eight[0], frame_byte(8, 16));
    }
    {
        // MODE1 of 1000 frames, then AUDIO of 1150 frames with a stored pregap of 150.
        const ChdFile chd = build_chd(frame_bytes * 8, 2152,
                                      {cht2("TRACK:1 TYPE:MODE1 SUBTYPE:NONE FRAMES:1000"),
                                       cht2("TRACK:2 TYPE:AUDIO SUBTYPE:NONE FRAMES:1150 PREGAP:150 PGTYPE:VAUDIO")},
                                      plain_fill);
        const auto disc = open_chd(dir, chd);
        // The size check stops the test before tracks[1] is indexed out of range.
        ASSERT_EQ(disc->tracks.size(), 2u);
        // The stored pregap moves the start to 1000 + 150 = 1150 and leaves 1150 - 150 = 1000
        // program frames, so the leadout is 2150. The image holds 2152 frames because 1150 is
        // padded to 1152.
        EXPECT_EQ(disc->tracks[1].start, 1150u);
        EXPECT_EQ(disc->tracks[1].frames, 1000u);
        EXPECT_EQ(disc->tracks[1].chd_frame, 1150u);
        EXPECT_EQ(disc->tracks[1].pregap, 150u);
        EXPECT_EQ(disc->toc().leadout_lba, 2150u);
        // The first and last pregap frames. LBA and image frame agree here, since 1000 is already
        // a multiple of four and needs no padding. The stored audio can be read, yet it is not
        // playable after a data track, and a data read treats it as a gap.
        for (const std::uint32_t lba : {1000u, 1149u}) {
            SCOPED_TRACE(lba);
            const AudioSector sector = disc->read_audio(lba);
            EXPECT_EQ(sector[0], frame_byte(lba, 1));
            EXPECT_EQ(sector[1], frame_byte(lba, 0));
            EXPECT_FALSE(disc->audio_playable(lba));
            EXPECT_EQ(fault_text([&] { disc->read(lba); }), "Sector LBA falls in CHD gap or outside disc");
        }
    }
    {
        // FRAMES 10 occupies 12 image frames; a PGTYPE without V stores nothing.
        const ChdFile chd = build_chd(frame_bytes * 4, 16,
                                      {cht2("TRACK:1 TYPE:MODE1 FRAMES:10"),
                                       {"CHTR", "TRACK:2 TYPE:MODE1 FRAMES:4 PREGAP:2 PGTYPE:MODE1"}},
                                      plain_fill);
        const auto disc = open_chd(dir, chd);
        // Two different sums both give 12: the image frame is 10 padded up to a multiple of four,
        // and the LBA is 10 plus a pregap of 2 that has no frames in the image. The leadout is
        // then 12 + 4 = 16.
        EXPECT_EQ(disc->tracks[1].chd_frame, 12u);
        EXPECT_EQ(disc->tracks[1].start, 12u);
        EXPECT_EQ(disc->toc().leadout_lba, 16u);
        // Plain MODE1 stores user data from byte 0 of the frame, without sync or header, so there
        // is no offset of 16 here.
        EXPECT_EQ(disc->read(12)[0], frame_byte(12, 0));
        // LBA 10 lies in the unstored pregap, which belongs to no program track.
        EXPECT_EQ(disc->program_track(10), (ProgramPosition{true, std::nullopt}));
    }
}

TEST(ChdReader, ReadsDataAudioAndSubchannel) {
    ScratchDir dir;
    const auto disc = open_chd(dir, full_disc());
    // Each row is LBA, image frame and offset of the user data. From track 2 on the frame runs two
    // ahead of the LBA because of track 1's padding, and the raw track adds 16 bytes of sync and
    // header.
    for (const auto& [lba, frame, offset] : {std::tuple{0u, 0u, 0u}, {5u, 5u, 0u}, {6u, 8u, 16u}, {9u, 11u, 16u}}) {
        SCOPED_TRACE(lba);
        const DataSector sector = disc->read(lba);
        // A step of 509 samples both ends and the middle of the 2048 bytes: 0, 509, 1018, 1527 and
        // 2036.
        for (std::size_t i = 0; i < sector.size(); i += 509) EXPECT_EQ(sector[i], frame_byte(frame, i + offset));
    }
    // Audio samples are stored big-endian and delivered little-endian.
    for (const auto& [lba, frame] : {std::pair{10u, 12u}, {12u, 14u}, {13u, 15u}, {15u, 20u}, {16u, 21u}, {27u, 31u}}) {
        SCOPED_TRACE(lba);
        const AudioSector sector = disc->read_audio(lba);
        for (std::size_t i = 0; i < sector.size(); i += 2) {
            // Each pair of bytes is swapped: output byte 0 is stored byte 1 and output byte 1 is
            // stored byte 0. ASSERT stops at the first mismatch instead of reporting over a
            // thousand of them.
            ASSERT_EQ(sector[i], frame_byte(frame, i + 1));
            ASSERT_EQ(sector[i + 1], frame_byte(frame, i));
        }
    }
    EXPECT_TRUE(disc->has_subchannel());
    // The subchannel directly follows the payload, so it starts at 2048 for MODE1 and at 2352 for
    // audio. LBA 10 is in the stored pregap, where PGSUB and the pregap's own payload size apply.
    for (const auto& [lba, frame, offset] : {std::tuple{0u, 0u, 2048u}, {10u, 12u, 2352u}, {13u, 15u, 2352u}}) {
        SCOPED_TRACE(lba);
        const auto block = disc->read_subchannel(lba);
        ASSERT_TRUE(block.has_value());
        for (std::size_t i = 0; i < block->size(); ++i) ASSERT_EQ((*block)[i], frame_byte(frame, offset + i));
    }
    // Having no subchannel is an empty result, not a fault: 6 is in a track with SUBTYPE:NONE, 15
    // in a stored pregap without PGSUB, 20 in a postgap, 22 in an unstored pregap, and 28 and 5000
    // are past the program.
    for (const std::uint32_t lba : {6u, 15u, 20u, 22u, 28u, 5000u}) {
        SCOPED_TRACE(lba);
        EXPECT_FALSE(disc->read_subchannel(lba).has_value());
    }
    // Cooked RW is different from having none: data exists but in a form the reader does not
    // deliver, so it throws and does not return empty.
    EXPECT_EQ(fault_text([&] { disc->read_subchannel(16); }),
              "Cooked CHD RW subchannels are unsupported; original RW_RAW P-W is required");
}

TEST(ChdReader, RefusalsOfReadsAndTheirReasons) {
    ScratchDir dir;
    const auto disc = open_chd(dir, full_disc());
    const char* gap = "Sector LBA falls in CHD gap or outside disc";
    // Gaps and positions past the leadout share one message, so only the reason tells them apart.
    // LBA 10, 12 and 15 are gaps even though the image stores their frames, 28 is the first LBA
    // outside, and 7 maps to frame 9 with its mode byte of 2.
    const std::tuple<std::uint32_t, SectorReadReason, const char*> data[] = {
        {10, SectorReadReason::gap, gap},
        {12, SectorReadReason::gap, gap},
        {15, SectorReadReason::gap, gap},
        {20, SectorReadReason::gap, gap},
        {23, SectorReadReason::gap, gap},
        {28, SectorReadReason::outside_disc, gap},
        {13, SectorReadReason::wrong_track_type, "Audio sectors cannot be read as MODE1 user data"},
        {7, SectorReadReason::invalid_raw_header, "Invalid CHD MODE1 raw sector header"},
    };
    for (const auto& [lba, reason, message] : data) {
        SCOPED_TRACE(lba);
        try {
            disc->read(lba);
            // A non-fatal failure, so the remaining rows still run. An exception of another type
            // is not caught here and fails the test.
            ADD_FAILURE() << "read succeeded";
        } catch (const SectorReadError& error) {
            EXPECT_EQ(error.reason, reason);
            EXPECT_EQ(error.lba, lba);
            EXPECT_STREQ(error.what(), message);
        }
    }
    // The stored pregaps at 10 and 15 are absent because read_audio accepts them. Only gaps
    // without stored frames, such as 20 and 22, and the leadout are refused.
    const std::pair<std::uint32_t, const char*> audio[] = {{0, "MODE1 data sectors cannot be read as audio"},
                                                           {6, "MODE1 data sectors cannot be read as audio"},
                                                           {20, "Audio LBA falls in CHD gap or outside disc"},
                                                           {22, "Audio LBA falls in CHD gap or outside disc"},
                                                           {28, "Audio LBA falls in CHD gap or outside disc"}};
    for (const auto& [lba, message] : audio) {
        SCOPED_TRACE(lba);
        EXPECT_EQ(fault_text([&] { disc->read_audio(lba); }), message);
    }
    // The two stored pregaps differ: LBA 15, which follows an audio track, is playable, but LBA
    // 10, which follows a data track, is not. Neither belongs to a program track. Track indexes
    // count from 0, so LBA 13 in track 3 gives 2.
    const std::tuple<std::uint32_t, bool, std::optional<std::uint32_t>> positions[] = {
        {0, false, 0},   {6, false, 1},   {10, false, {}}, {13, true, 2},  {15, true, {}},
        {16, true, 3},   {20, false, {}}, {22, false, {}}, {24, true, 4},  {28, false, {}},
    };
    for (const auto& [lba, playable, track] : positions) {
        SCOPED_TRACE(lba);
        EXPECT_EQ(disc->audio_playable(lba), playable);
        EXPECT_EQ(disc->program_track(lba), (ProgramPosition{true, track}));
    }
}

TEST(ChdReader, SubchannelPresence) {
    ScratchDir dir;
    // Opens a new two-track disc for each text and asks it before the temporary provider is
    // destroyed at the end of the expression. FRAMES must stay 4, or the eight-frame image no
    // longer matches its metadata.
    const auto with = [&](const std::string& track2) {
        return open_chd(dir, build_chd(frame_bytes * 4, 8, {cht2("TRACK:1 TYPE:MODE1 FRAMES:4"), cht2(track2)},
                                       plain_fill))
            ->has_subchannel();
    };
    EXPECT_FALSE(with("TRACK:2 TYPE:AUDIO FRAMES:4 SUBTYPE:NONE"));
    EXPECT_FALSE(with("TRACK:2 TYPE:AUDIO FRAMES:4 SUBTYPE:RW"));
    // One RW_RAW area is enough, be it the track itself or, as in the next line, only its stored
    // pregap. Cooked RW does not count.
    EXPECT_TRUE(with("TRACK:2 TYPE:AUDIO FRAMES:4 SUBTYPE:RW_RAW"));
    EXPECT_TRUE(with("TRACK:2 TYPE:AUDIO FRAMES:4 PREGAP:1 PGTYPE:VAUDIO PGSUB:RW_RAW"));
}

TEST(ChdReader, OneHunkCacheAndOneClose) {
    ScratchDir dir;
    const FakeCounters counters;
    // The counters belong to the loaded library and may already hold calls from other tests in the
    // process, so the checks compare with these starting values.
    const int opens = counters.opens();
    const int closes = counters.closes();
    {
        const auto disc = open_chd(dir, full_disc());
        EXPECT_EQ(counters.opens(), opens + 1);
        // Mode 1 is libchdr's CHD_OPEN_READ, and the next check confirms that no parent CHD is
        // passed.
        EXPECT_EQ(counters.value("fake_chdr_last_mode"), 1);
        EXPECT_EQ(counters.value("fake_chdr_last_parent_null"), 1);
        // Taken after the open, so that the differences below count just the hunks decoded for
        // sector reads.
        const int reads = counters.reads();
        disc->read(0);
        disc->read(1);
        disc->read_subchannel(3);  // frames 0-3 share hunk 0
        EXPECT_EQ(counters.reads(), reads + 1);
        disc->read(4);
        EXPECT_EQ(counters.reads(), reads + 2);
        // Hunk 0 was replaced when LBA 4 brought in hunk 1, so going back costs a third decode.
        // With a larger cache this count would stay at 2.
        disc->read(0);
        EXPECT_EQ(counters.reads(), reads + 3);
        EXPECT_EQ(counters.closes(), closes);
    }
    // Leaving the inner scope drops the last reference to the disc, and that must close the
    // library's handle exactly once.
    EXPECT_EQ(counters.closes(), closes + 1);
}

TEST(ChdReader, DecodeFailuresNameTheirRead) {
    ScratchDir dir;
    ChdFile chd = full_disc();
    // Map entries are four bytes each, so index times 4 finds a hunk's entry. Damaging the map
    // leaves header and metadata intact: the image still opens, and the failure appears only when
    // the hunk is decoded.
    put_big_endian(chd.bytes, chd.map_offset + 0 * 4, 0xFFFFFF, 4);  // frames 0-3
    put_big_endian(chd.bytes, chd.map_offset + 3 * 4, 0xFFFFFF, 4);  // frames 12-15
    const FakeCounters counters;
    const auto disc = open_chd(dir, chd);
    EXPECT_EQ(fault_text([&] { disc->read(0); }), "libchdr sector hunk decode failed");
    // -1 means that no hunk is cached. If the number were set before a failed decode, the next
    // read would take the buffer's contents for that hunk.
    EXPECT_EQ(disc->cached_hunk, -1);
    // LBA 13 is image frame 15, in the damaged hunk 3. The same decode failure is worded
    // differently for each kind of read.
    EXPECT_EQ(fault_text([&] { disc->read_audio(13); }), "libchdr audio hunk decode failed");
    EXPECT_EQ(fault_text([&] { disc->read_subchannel(0); }), "libchdr subchannel hunk decode failed");
    // A failed hunk is not remembered: the next read decodes again.
    const int reads = counters.reads();
    EXPECT_EQ(fault_text([&] { disc->read(0); }), "libchdr sector hunk decode failed");
    EXPECT_EQ(counters.reads(), reads + 1);
    // Frame 5 is in the intact hunk 1, so one failed decode does not spoil the provider for other
    // hunks.
    EXPECT_EQ(disc->read(5)[0], frame_byte(5, 0));
}

TEST(ChdReader, LibraryRefusals) {
    ScratchDir dir;
    // A file that exists but cannot be loaded must give the same message as a missing one.
    test::write_file(dir / "not-a-library.so", "just text");
    const ChdFile chd = full_disc();
    // Held open so that its counters outlive the readers' own loads.
    const DynamicLibrary refuse = DynamicLibrary::open(fake_dir + "/libfake_chdr_refuse.so");
    // The rows follow the stages of getting the library: a path is given, it loads, it has the
    // required symbols, and its open accepts the image.
    const std::pair<std::string, const char*> cases[] = {
        {"", "CHD sectors require an explicit libchdr shared library path"},
        {(dir / "missing.so").string(), "Cannot load selected libchdr shared library"},
        {(dir / "not-a-library.so").string(), "Cannot load selected libchdr shared library"},
        {fake_dir + "/libfake_chdr_no_close.so", "Selected library lacks required libchdr symbols"},
        {fake_dir + "/libfake_chdr_refuse.so", "libchdr refused read-only CHD open"},
    };
    for (const auto& [library, message] : cases) {
        SCOPED_TRACE(library);
        EXPECT_EQ(fault_text([&] { open_chd(dir, chd, library); }), message);
    }
    // A refused open leaves nothing to close.
    EXPECT_EQ(*static_cast<int*>(refuse.symbol("fake_chdr_close_calls")), 0);
    // Proves that the refusing library's open was really called; otherwise the zero closes above
    // would show nothing.
    EXPECT_GE(*static_cast<int*>(refuse.symbol("fake_chdr_open_calls")), 1);
    // The image is parsed before the library is asked for.
    ChdFile broken = chd;
    // The version is a big-endian 32-bit field at offset 12, so byte 15 is its low byte and this
    // turns 5 into 4. The library path is empty as well, and the header message shows which check
    // comes first.
    broken.bytes[12 + 3] = 4;
    EXPECT_EQ(fault_text([&] { open_chd(dir, broken, ""); }), "Sector provider requires complete CHDv5 header");
}

TEST(ChdReader, HeaderRefusals) {
    ScratchDir dir;
    const ChdFile good = full_disc();
    struct Case {
        const char* name;
        std::uint64_t offset;
        std::uint64_t value;
        int count;
        const char* message;
    };
    // Each row overwrites one big-endian header field of count bytes. The hunk rows try 0 and
    // sizes that are not whole frames: 2449 is one byte over, and 524288 falls between 214 and 215
    // frames. The logical size must hold at least one frame, so 2447 fails. At 33 frames it passes
    // the geometry check but no longer matches the 32 frames of the tracks. A metadata offset of 0
    // means no tracks, which also shows up as a size mismatch.
    const Case cases[] = {
        {"tag", 7, 'X', 1, "Sector provider requires complete CHDv5 header"},
        {"header length", 8, 123, 4, "Sector provider requires complete CHDv5 header"},
        {"version 4", 12, 4, 4, "Sector provider requires complete CHDv5 header"},
        {"parent", 123, 1, 1, "Parent CHDs are unsupported"},
        {"hunk 524288", 56, 524288, 4, "Unsupported CHD CD hunk/unit geometry"},
        {"hunk 0", 56, 0, 4, "Unsupported CHD CD hunk/unit geometry"},
        {"hunk 2449", 56, 2449, 4, "Unsupported CHD CD hunk/unit geometry"},
        {"logical 0", 32, 0, 8, "Unsupported CHD CD hunk/unit geometry"},
        {"logical 2447", 32, 2447, 8, "Unsupported CHD CD hunk/unit geometry"},
        {"unit 2352", 60, 2352, 4, "Unsupported CHD CD hunk/unit geometry"},
        {"logical one frame more", 32, 33 * 2448, 8, "CHD track metadata disagrees with logical size"},
        {"no metadata", 48, 0, 8, "CHD track metadata disagrees with logical size"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from a new copy, so the patches do not add up and each message belongs to one
        // change.
        ChdFile chd = good;
        put_big_endian(chd.bytes, c.offset, c.value, c.count);
        EXPECT_EQ(fault_text([&] { open_chd(dir, chd); }), c.message);
    }
    ChdFile short_file = good;
    // One byte less than the 124-byte header, so the read itself fails before any field is
    // checked.
    short_file.bytes.resize(123);
    EXPECT_EQ(fault_text([&] { open_chd(dir, short_file); }), "Short sector image read");
    // The largest whole-frame hunk under the bound is accepted.
    const auto big = open_chd(dir, build_chd(523872, 4, {cht2("TRACK:1 TYPE:MODE1 FRAMES:4")}, plain_fill));
    // 523872 is 214 * 2448. The image has only four frames, far less than one hunk, and frame 3 is
    // still found at 3 * 2448 = 7344 within it.
    EXPECT_EQ(big->read(3)[0], frame_byte(3, 0));
}

TEST(ChdReader, TrackMetadataRefusals) {
    ScratchDir dir;
    // An empty message means the text is accepted: an unknown key is ignored, and its value may
    // contain a further colon. The length 27 keeps the bytes after the embedded NUL in the string,
    // yet parsing stops at the NUL, so FRAMES is missing. 449851 breaks the limit for a single
    // number, while 449850 passes it and fails only once the pregap of 1 is added. PREGAP:4 with a
    // V type takes all 4 frames and leaves no program.
    const std::pair<std::string, const char*> cases[] = {
        {"TRACK:1 TYPE:MODE1 FRAMES:4 X:a:b", ""},
        {"TRACK:1 TYPE:MODE1 FRAMES", "Malformed CHD track metadata"},
        {"TRACK:1 TYPE:MODE1 FRAMES:", "Malformed CHD track metadata"},
        {":1 TRACK:1 TYPE:MODE1 FRAMES:4", "Malformed CHD track metadata"},
        {"TRACK:1 TYPE:MODE1 TYPE:MODE1 FRAMES:4", "Malformed CHD track metadata"},
        {"TRACK:1 TYPE:MODE1", "Missing CHD track metadata"},
        {std::string("TRACK:1 TYPE:MODE1\0FRAMES:4", 27), "Missing CHD track metadata"},
        {"TRACK:1 TYPE:MODE1 FRAMES:00000000004", "Invalid CHD track numeric metadata"},
        {"TRACK:1 TYPE:MODE1 FRAMES:-4", "Invalid CHD track numeric metadata"},
        {"TRACK:x TYPE:MODE1 FRAMES:4", "Invalid CHD track numeric metadata"},
        {"TRACK:1 TYPE:MODE1 FRAMES:449851", "CHD track metadata exceeds CD geometry bound"},
        {"TRACK:1 TYPE:MODE1 FRAMES:4 SUBTYPE:RAW", "Unsupported CHD subchannel metadata representation"},
        {"TRACK:1 TYPE:MODE1 FRAMES:4 PGSUB:rw_raw", "Unsupported CHD subchannel metadata representation"},
        {"TRACK:1 TYPE:MODE1 FRAMES:4 PREGAP:1 PGTYPE:VMODE2 PGSUB:RW_RAW",
         "Captured CHD pregap requires a supported explicit PGTYPE"},
        {"TRACK:1 TYPE:MODE1 FRAMES:4 PREGAP:1 PGTYPE:V PGSUB:RW", "Captured CHD pregap requires a supported explicit PGTYPE"},
        {"TRACK:1 TYPE:MODE1 FRAMES:4 PREGAP:1 PGTYPE:VAUDIO PGSUB:RW_RAW",
         "Captured CHD pregap payload size differs from program track"},
        {"TRACK:1 TYPE:MODE1 FRAMES:0", "Unsupported CHD track geometry or format"},
        {"TRACK:2 TYPE:MODE1 FRAMES:4", "Unsupported CHD track geometry or format"},
        {"TRACK:1 TYPE:MODE2 FRAMES:4", "Unsupported CHD track geometry or format"},
        {"TRACK:1 TYPE:MODE1 FRAMES:4 PREGAP:4 PGTYPE:VMODE1", "Unsupported CHD track geometry or format"},
        {"TRACK:1 TYPE:MODE1 FRAMES:449850 PREGAP:1", "CHD disc geometry exceeds supported bound"},
    };
    for (const auto& [text, message] : cases) {
        SCOPED_TRACE(text);
        // The image has four frames whatever the text claims. The oversized rows still get their
        // own message, so those limits are checked before the sum is compared with the logical
        // size.
        const ChdFile chd = build_chd(frame_bytes * 4, 4, {cht2(text)}, plain_fill);
        if (*message == '\0') {
            EXPECT_NO_THROW(open_chd(dir, chd));
        } else {
            EXPECT_EQ(fault_text([&] { open_chd(dir, chd); }), message);
        }
    }
    std::vector<std::pair<std::string, std::string>> hundred;
    // Numbered from 1 without holes, since a track out of sequence gives the same message and
    // would hide the limit. Four frames each need no padding, so the image has 100 * 4 = 400
    // frames.
    for (int t = 1; t <= 100; ++t) hundred.push_back(cht2("TRACK:" + std::to_string(t) + " TYPE:MODE1 FRAMES:4"));
    EXPECT_EQ(fault_text([&] { open_chd(dir, build_chd(frame_bytes * 4, 400, hundred, plain_fill)); }),
              "Unsupported CHD track geometry or format");
    // Removing track 100 leaves 99, the highest number accepted, with 99 * 4 = 396 frames.
    hundred.pop_back();
    EXPECT_EQ(open_chd(dir, build_chd(frame_bytes * 4, 396, hundred, plain_fill))->toc().track_count, 99u);
}

TEST(ChdReader, MetadataChainBounds) {
    ScratchDir dir;
    const auto track = cht2("TRACK:1 TYPE:MODE1 FRAMES:4");
    // Puts count entries with an unknown tag in front of the one track entry, so the chain has
    // count + 1 entries and the track is found only if the reader walks past the fillers.
    const auto with_fillers = [&](std::size_t count, std::size_t bytes) {
        std::vector<std::pair<std::string, std::string>> metadata(count, {"XXXX", std::string(bytes, 'x')});
        metadata.push_back(track);
        return build_chd(frame_bytes * 4, 4, metadata, plain_fill);
    };
    // 1023 fillers and the track make 1024 entries, the most accepted; one more is refused even
    // though the payloads are empty.
    EXPECT_NO_THROW(open_chd(dir, with_fillers(1023, 0)));
    EXPECT_EQ(fault_text([&] { open_chd(dir, with_fillers(1024, 0)); }), "Invalid, excessive or cyclic CHD metadata");
    // The limit for a single entry: 65536 payload bytes pass and 65537 do not.
    EXPECT_NO_THROW(open_chd(dir, with_fillers(1, 65536)));
    EXPECT_EQ(fault_text([&] { open_chd(dir, with_fillers(1, 65537)); }), "CHD metadata exceeds bounds");
    // A limit on the sum, as each entry here is within its own. Fifteen fillers give 983040 bytes
    // and pass; sixteen give 1048576, and the 28 bytes of the track come on top.
    EXPECT_NO_THROW(open_chd(dir, with_fillers(15, 65536)));
    EXPECT_EQ(fault_text([&] { open_chd(dir, with_fillers(16, 65536)); }), "CHD metadata exceeds bounds");

    // Two entries are needed for the cycle case: the filler is entry 0 and the track entry 1.
    const ChdFile good = build_chd(frame_bytes * 4, 4, {{"XXXX", "x"}, track}, plain_fill);
    struct Case {
        const char* name;
        // A function and not a fixed offset, because the entry positions are known only after
        // build_chd has laid out the file.
        std::function<void(ChdFile&)> patch;
        const char* message;
    };
    // In an entry the tag is at 0, a 3-byte length at 5, the offset of the next entry at 8 and the
    // payload at 16; header offset 48 points to the first entry. Size - 15 leaves one byte too few
    // for a 16-byte entry head. In the data case the payload has size - offset - 16 bytes left,
    // and the patched length, size - offset - 15, is one more than that.
    const Case cases[] = {
        {"cycle", [](ChdFile& c) { put_big_endian(c.bytes, c.entry_offsets[1] + 8, c.entry_offsets[0], 8); },
         "Invalid, excessive or cyclic CHD metadata"},
        {"self loop", [](ChdFile& c) { put_big_endian(c.bytes, c.entry_offsets[0] + 8, c.entry_offsets[0], 8); },
         "Invalid, excessive or cyclic CHD metadata"},
        {"inside the header", [](ChdFile& c) { put_big_endian(c.bytes, 48, 100, 8); },
         "Invalid, excessive or cyclic CHD metadata"},
        {"past the end", [](ChdFile& c) { put_big_endian(c.bytes, 48, c.bytes.size() - 15, 8); },
         "Invalid, excessive or cyclic CHD metadata"},
        {"data past the end",
         [](ChdFile& c) { put_big_endian(c.bytes, c.entry_offsets[0] + 5, c.bytes.size() - c.entry_offsets[0] - 15, 3); },
         "CHD metadata exceeds bounds"},
        {"legacy CHCD", [](ChdFile& c) { std::memcpy(c.bytes.data() + c.entry_offsets[0], "CHCD", 4); },
         "Legacy/GD-ROM CHD metadata is unsupported"},
        {"GD-ROM", [](ChdFile& c) { std::memcpy(c.bytes.data() + c.entry_offsets[0], "CHGD", 4); },
         "Legacy/GD-ROM CHD metadata is unsupported"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChdFile chd = good;
        c.patch(chd);
        EXPECT_EQ(fault_text([&] { open_chd(dir, chd); }), c.message);
    }
}

TEST(ChdReader, AChangedImageFaultsEveryOperationButToc) {
    ScratchDir dir;
    const auto disc = open_chd(dir, full_disc());
    // Only the modification time moves and the bytes stay the same, so it is the file's stamp that
    // gives the change away.
    test::shift_mtime(dir / "disc.chd", 9);
    const std::string changed = "Sector image changed after identity verification";
    EXPECT_EQ(fault_text([&] { disc->read(0); }), changed);
    EXPECT_EQ(fault_text([&] { disc->read(13); }), changed);  // replaces the sector error
    EXPECT_EQ(fault_text([&] { disc->read_audio(13); }), changed);
    // This query and the next two need no sector data, yet they check the image too, so an answer
    // is not given for a file that has since changed.
    EXPECT_EQ(fault_text([&] { disc->audio_playable(13); }), changed);
    EXPECT_EQ(fault_text([&] { disc->program_track(13); }), changed);
    EXPECT_EQ(fault_text([&] { disc->has_subchannel(); }), changed);
    EXPECT_EQ(fault_text([&] { disc->read_subchannel(0); }), changed);
    // The table of contents was fixed at construction and is returned without looking at the file.
    EXPECT_EQ(disc->toc().leadout_lba, 28u);
}

// Every refusal an image file's bytes can meet at construction: the CHD
// header and metadata rules, the image stamps and digest, the stand-in
// library's open, and the validation of the table of contents.
const std::set<std::string> chd_messages = {
    "Cannot open read-only sector image",
    "Short sector image read",
    "Sector image must be a regular file",
    "Sector image size exceeds supported bound",
    "Cannot inspect sector image timestamp",
    "Cannot hash sector image",
    "Short sector image hash read",
    "Sector image changed after identity verification",
    "Sector provider requires complete CHDv5 header",
    "Parent CHDs are unsupported",
    "Unsupported CHD CD hunk/unit geometry",
    "Invalid, excessive or cyclic CHD metadata",
    "CHD metadata exceeds bounds",
    "Legacy/GD-ROM CHD metadata is unsupported",
    "Malformed CHD track metadata",
    "Missing CHD track metadata",
    "Invalid CHD track numeric metadata",
    "CHD track metadata exceeds CD geometry bound",
    "Unsupported CHD subchannel metadata representation",
    "Captured CHD pregap requires a supported explicit PGTYPE",
    "Captured CHD pregap payload size differs from program track",
    "Unsupported CHD track geometry or format",
    "CHD disc geometry exceeds supported bound",
    "CHD track metadata disagrees with logical size",
    "libchdr refused read-only CHD open",
    "TOC count/leadout exceeds the supported CD/BCD range",
    "invalid TOC track type, order or INDEX 01 LBA",
    "invalid TOC source SHA256",
};

TEST(ChdReader, EveryPrefixAndFlippedHeaderOrMetadataByteIsAcceptedOrRefusedWithItsOwnMessage) {
    ScratchDir dir;
    const ChdFile good = full_disc();
    // Counted from the last entry: its 16-byte head and the first 20 bytes of its payload. A
    // prefix shorter than this cuts that entry, so it can never open.
    const std::size_t metadata_end = good.entry_offsets.back() + 16 + 20;
    // Replaces the image and opens it, returning the refusal text, or test::no_fault if it opened.
    // The provider is dropped at once, so no hunk is requested through it.
    const auto outcome = [&](const std::vector<std::uint8_t>& bytes) {
        test::write_file(dir / "disc.chd", bytes);
        return fault_text([&] { open_sector_provider((dir / "disc.chd").string(), libchdr); });
    };
    // Hunks are read when a sector is, so an image cut short in its hunks
    // may still open; one cut inside the header or metadata may not.
    for (std::size_t n = 0; n < good.bytes.size(); n += (n < metadata_end ? 1 : 997)) {
        SCOPED_TRACE(n);
        const std::string result =
            outcome(std::vector<std::uint8_t>(good.bytes.begin(), good.bytes.begin() + static_cast<std::ptrdiff_t>(n)));
        // Below the limit a successful open counts as a failure; beyond it both outcomes are
        // allowed. A message outside the set fails in either case.
        if (n < metadata_end) {
            EXPECT_EQ(chd_messages.count(result), 1u) << result;
        } else {
            EXPECT_TRUE(result == test::no_fault || chd_messages.count(result) == 1) << result;
        }
    }
    for (std::size_t i = 0; i < metadata_end; ++i) {
        // Each mask flips a single bit: the lowest, one in the middle and the highest. On the
        // version's low byte, 5 ^ 0x01 gives 4 and a refusal, while a flip in a field the reader
        // does not check may leave the image acceptable.
        for (const std::uint8_t mask : {0x01, 0x10, 0x80}) {
            SCOPED_TRACE(testing::Message() << "byte " << i << " ^ " << unsigned{mask});
            // Copied anew for each mask, so the image differs from the good one in exactly one
            // bit.
            std::vector<std::uint8_t> bytes = good.bytes;
            bytes[i] ^= mask;
            const std::string result = outcome(bytes);
            EXPECT_TRUE(result == test::no_fault || chd_messages.count(result) == 1) << result;
        }
    }
}

}  // namespace
}  // namespace kov
