// The CUE reader: sheet text checks, confinement, the disc identity, sector
// delivery over tracks and gaps, and noticing changed files.
#include "cd/cue_reader.hpp"
#include "cd/image_digest.hpp"

#include <set>
#include <string>

#include "platform/fault.hpp"
#include "tests/cd/support/disc_files.hpp"
#include "tests/support/fault_text.hpp"

namespace kov {
namespace {

using test::fault_text;
using test::ScratchDir;

// A disc with a gap of every kind:
//   track 1  MODE1/2352  LBA  0-9   r.bin 0-9   (r.bin sector 5 has mode byte 2)
//   track 2  MODE1/2352  LBA 12-19  r.bin 12-19, stored pregap 10-11, POSTGAP 20-24
//   track 3  AUDIO       LBA 28-34  a.bin 3-9,   stored pregap 25-27 after a data track
//   track 4  AUDIO       LBA 37-44  a.bin 12-19, stored pregap 35-36 after an audio track
//   track 5  MODE1/2048  LBA 49-53  m.bin 0-4,   PREGAP 45-48
//   leadout 54
const std::string full_sheet =
    "REM a disc with every kind of gap\n"
    "FILE \"r.bin\" BINARY\n"
    "  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n"
    "  TRACK 02 MODE1/2352\n    INDEX 00 00:00:10\n    INDEX 01 00:00:12\n    POSTGAP 00:00:05\n"
    "FILE \"a.bin\" BINARY\n"
    "  TRACK 03 AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 00:00:03\n"
    "  TRACK 04 AUDIO\n    INDEX 00 00:00:10\n    INDEX 01 00:00:12\n"
    "FILE \"m.bin\" BINARY\n"
    "  TRACK 05 MODE1/2048\n    PREGAP 00:00:04\n    INDEX 01 00:00:00\n";

// Puts the three data files and the sheet side by side in one directory, so a test can open
// disc.cue straight after. A caller may swap the sheet text, but the data files stay as they are,
// so a replacement that should open must still describe 20 sectors of 2352 bytes in r.bin and
// a.bin and 5 sectors of 2048 bytes in m.bin.
void write_full_disc(const ScratchDir& dir, const std::string& sheet = full_sheet) {
    std::vector<std::uint8_t> raw = test::sectors(20, 2352, true);
    // A raw data sector begins with 12 sync bytes and a 3-byte address, so its mode byte sits at
    // offset 15. For sector 5 that is byte 5 * 2352 + 15 = 11775. The 2 makes a MODE1 read of LBA
    // 5 fail without disturbing the sectors around it.
    raw[5 * 2352 + 15] = 0x02;
    test::write_file(dir / "r.bin", raw);
    test::write_file(dir / "a.bin", test::sectors(20, 2352));
    test::write_file(dir / "m.bin", test::sectors(5, 2048));
    test::write_file(dir / "disc.cue", sheet);
}

// Returns the caught error itself, because the caller compares its reason and LBA as well as its
// text. An exception of another type is not caught here and fails the test.
SectorReadError read_error(SectorProvider& disc, std::uint32_t lba) {
    try {
        disc.read(lba);
    } catch (const SectorReadError& error) {
        return error;
    }
    ADD_FAILURE() << "no sector read error at " << lba;
    return SectorReadError(SectorReadReason::outside_disc, 0, "");
}

TEST(CueReader, DeliversDataAndAudioSectorsFromTheirFiles) {
    ScratchDir dir;
    write_full_disc(dir);
    const auto disc = open_sector_provider((dir / "disc.cue").string(), "");
    // The last track starts at LBA 49 and holds 5 sectors, so the disc ends at 49 + 5 = 54.
    EXPECT_EQ(disc->toc().leadout_lba, 54u);
    // Each pair is an LBA and the sector number inside its file: the first and last sector of each
    // data track. In r.bin the two numbers agree, because the file starts at LBA 0 and its stored
    // pregap takes up file sectors too. In m.bin the count starts again, so LBA 53 is sector 53 -
    // 49 = 4.
    const std::pair<std::uint32_t, std::uint32_t> data[] = {{0, 0}, {9, 9}, {12, 12}, {19, 19}, {49, 0}, {53, 4}};
    for (const auto& [lba, sector] : data) {
        SCOPED_TRACE(lba);
        const DataSector bytes = disc->read(lba);
        EXPECT_EQ(test::sector_number(bytes.data()), sector);
        // The last payload byte follows from the sector number, modulo 256: sector 19 ends in 19 *
        // 7 + 1 = 134. Checking both ends of the 2048 bytes shows that the whole payload was cut
        // from the right place in a raw sector.
        EXPECT_EQ(bytes[2047], static_cast<std::uint8_t>(sector * 7 + 1));
    }
    // Audio comes back exactly as stored, from program areas and from stored
    // pregaps of audio tracks.
    const auto a_bin = test::sectors(20, 2352);
    // File sector 0 of a.bin lies at LBA 25, where the stored pregap of track 3 starts, so the
    // sector is LBA - 25: LBA 35 gives sector 10. The pairs for 25, 27 and 35 lie in pregaps and
    // must still be delivered.
    const std::pair<std::uint32_t, std::uint32_t> audio[] = {{28, 3}, {34, 9}, {25, 0}, {27, 2}, {35, 10}, {44, 19}};
    for (const auto& [lba, sector] : audio) {
        SCOPED_TRACE(lba);
        const AudioSector bytes = disc->read_audio(lba);
        // Compares the full 2352 bytes with the file's own. LBA 28 is sector 3, which starts at
        // byte 3 * 2352 = 7056.
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), a_bin.begin() + sector * 2352));
    }
    EXPECT_FALSE(disc->has_subchannel());
    // Asking for subchannel data is not an error on this provider; the answer is an empty
    // optional.
    EXPECT_FALSE(disc->read_subchannel(0).has_value());
}

TEST(CueReader, DataReadsRefuseGapsAudioAndBadHeaders) {
    ScratchDir dir;
    write_full_disc(dir);
    const auto disc = open_sector_provider((dir / "disc.cue").string(), "");
    // One text serves both gaps and LBAs past the end, so the reason field is what tells the two
    // apart.
    const char* gap = "CUE LBA falls in a gap or outside disc";
    struct Case {
        std::uint32_t lba;
        SectorReadReason reason;
        const char* message;
    };
    // The gap rows sit on the edges of the gaps, where an off-by-one would show. LBA 25 can be
    // read as audio, yet a data read must call it a gap and not a wrong track type. LBA 54 is the
    // first one outside the disc, and 0xFFFFFFFF would expose arithmetic that wraps round. LBA 5
    // lies in a data track and fails on its mode byte.
    const Case cases[] = {
        {10, SectorReadReason::gap, gap},  // stored pregap of a data track
        {11, SectorReadReason::gap, gap},
        {20, SectorReadReason::gap, gap},  // POSTGAP
        {24, SectorReadReason::gap, gap},
        {25, SectorReadReason::gap, gap},  // stored pregap of an audio track
        {36, SectorReadReason::gap, gap},
        {45, SectorReadReason::gap, gap},  // PREGAP
        {48, SectorReadReason::gap, gap},
        {54, SectorReadReason::outside_disc, gap},
        {0xFFFFFFFF, SectorReadReason::outside_disc, gap},
        {28, SectorReadReason::wrong_track_type, "CUE sector type does not match requested data/audio read"},
        {44, SectorReadReason::wrong_track_type, "CUE sector type does not match requested data/audio read"},
        {5, SectorReadReason::invalid_raw_header, "Invalid CUE MODE1 raw sector header"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lba);
        const SectorReadError error = read_error(*disc, c.lba);
        EXPECT_EQ(error.reason, c.reason);
        // The error must name the LBA that was asked for, even when it lies outside the disc.
        EXPECT_EQ(error.lba, c.lba);
        EXPECT_STREQ(error.what(), c.message);
    }
}

TEST(CueReader, AudioReadsPlayabilityAndTrackPositions) {
    ScratchDir dir;
    write_full_disc(dir);
    const auto disc = open_sector_provider((dir / "disc.cue").string(), "");
    const char* gap = "CUE LBA falls in a gap or outside disc";
    const char* type = "CUE sector type does not match requested data/audio read";
    // A program sector of a data track is refused for its type. The stored pregap of data track 2
    // (10), the POSTGAP (20), the PREGAP (46) and the leadout (54) are refused as gaps, because no
    // audio is stored for them.
    const std::pair<std::uint32_t, const char*> refused[] = {{0, type}, {12, type}, {49, type}, {10, gap},
                                                             {20, gap}, {46, gap},  {54, gap}};
    for (const auto& [lba, message] : refused) {
        SCOPED_TRACE(lba);
        EXPECT_EQ(fault_text([&] { disc->read_audio(lba); }), message);
    }
    // The track is a zero-based index, so 2 means TRACK 03. It is empty where the LBA belongs to
    // no program area.
    struct Case {
        std::uint32_t lba;
        bool playable;
        std::optional<std::uint32_t> track;
    };
    // Being readable and being playable differ. LBA 25 and 27 can be read as audio, but they lie
    // in a pregap that follows a data track, so they don't count as playable. LBA 35 and 36 lie
    // between two audio tracks and are playable, though they still belong to no track. LBA 54 and
    // 1000 give plain answers here and no fault.
    const Case cases[] = {
        {0, false, 0},   {11, false, {}}, {12, false, 1}, {22, false, {}}, {25, false, {}}, {27, false, {}},
        {28, true, 2},   {34, true, 2},   {35, true, {}}, {36, true, {}},  {37, true, 3},   {44, true, 3},
        {45, false, {}}, {49, false, 4},  {53, false, 4}, {54, false, {}}, {1000, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lba);
        EXPECT_EQ(disc->audio_playable(c.lba), c.playable);
        // The first member is expected to be true in each case, even past the leadout; only the
        // track part varies.
        EXPECT_EQ(disc->program_track(c.lba), (ProgramPosition{true, c.track}));
    }
}

TEST(CueReader, IdentityCoversTheSheetAndEveryFile) {
    ScratchDir dir;
    write_full_disc(dir);
    // Spells out the text behind the identity: a heading line, then the sheet's size and hash,
    // then name, size and hash of each file in sheet order, parted by tabs. The sizes are 20 *
    // 2352 = 47040 and 5 * 2048 = 10240 bytes. A change to this format changes the identity of
    // each disc, so the test builds it by hand.
    const std::string identity = "KOV-CUE-1\n"
                                 "cue\t" + std::to_string(full_sheet.size()) + "\t" + test::sha256sum(dir / "disc.cue") + "\n"
                                 "file\tr.bin\t47040\t" + test::sha256sum(dir / "r.bin") + "\n"
                                 "file\ta.bin\t47040\t" + test::sha256sum(dir / "a.bin") + "\n"
                                 "file\tm.bin\t10240\t" + test::sha256sum(dir / "m.bin") + "\n";
    const std::string expected = test::sha256sum_text(identity);
    const std::string path = (dir / "disc.cue").string();
    // The cast is needed because the test reads identity_sha256 from the concrete CUE provider.
    const auto disc = std::dynamic_pointer_cast<detail::CueProvider>(open_sector_provider(path, ""));
    EXPECT_EQ(disc->identity_sha256, expected);
    EXPECT_EQ(disc->toc().image_sha256, expected);
    // Hashing by path must agree with opening the disc, both through the CUE function and through
    // the general image function.
    EXPECT_EQ(detail::cue_sha256(path), expected);
    EXPECT_EQ(image_sha256(path), expected);
    EXPECT_EQ(detail::cue_sha256(path), std::dynamic_pointer_cast<detail::CueProvider>(open_sector_provider(path, ""))->identity_sha256);

    // Moving the whole directory keeps the identity; renaming a file changes it.
    ScratchDir moved;
    // The sheet names its files relative to itself, so the copied set opens in the new directory
    // without an edit.
    for (const char* name : {"disc.cue", "r.bin", "a.bin", "m.bin"}) std::filesystem::copy(dir / name, moved / name);
    EXPECT_EQ(detail::cue_sha256((moved / "disc.cue").string()), expected);
    std::filesystem::rename(moved / "m.bin", moved / "n.bin");
    std::string renamed = full_sheet;
    // The sheet has to follow the rename or it could not be resolved. The new name is as long as
    // the old one, so the sheet's size and the bytes of the data file stay the same; the name and
    // the sheet's hash are what differ.
    renamed.replace(renamed.find("m.bin"), 5, "n.bin");
    test::write_file(moved / "disc.cue", renamed);
    EXPECT_NE(detail::cue_sha256((moved / "disc.cue").string()), expected);
}

TEST(CueReader, ByteOrderMarkParsesAlikeButCountsInTheIdentity) {
    ScratchDir plain;
    ScratchDir marked;
    write_full_disc(plain);
    // The three bytes in front are the UTF-8 byte order mark.
    write_full_disc(marked, "\xEF\xBB\xBF" + full_sheet);
    const auto a = open_sector_provider((plain / "disc.cue").string(), "");
    const auto b = open_sector_provider((marked / "disc.cue").string(), "");
    CdToc toc_b = b->toc();
    // Levels the one field that should differ, in a copy, so that the comparison covers the rest
    // of the table. The check after it reads the untouched hashes from the providers.
    toc_b.image_sha256 = a->toc().image_sha256;
    EXPECT_EQ(a->toc(), toc_b);
    EXPECT_NE(a->toc().image_sha256, b->toc().image_sha256);
}

TEST(CueReader, SheetTextChecks) {
    ScratchDir dir;
    test::write_file(dir / "a.bin", test::sectors(1, 2352));
    const std::string good = "FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n";
    // Holds sequences of two, three and four bytes. The last one is U+10FFFF, the highest code
    // point UTF-8 may encode.
    const std::string utf8 = "REM \xC3\xA9 \xE2\x82\xAC \xF0\x9D\x84\x9E \xF4\x8F\xBF\xBF\n";
    std::string largest = good + "REM ";
    // Pads the sheet to exactly the limit. The text so far is 55 bytes, so 1048576 - 55 - 1 =
    // 1048520 letters and one newline complete it. One more byte, in a case below, must be
    // refused.
    largest += std::string(1048576 - largest.size() - 1, 'x') + "\n";
    // An empty message means the sheet must open. The refused UTF-8 rows cover overlong forms (C0
    // 80, C1 BF, E0 9F BF), a surrogate (ED A0 80), values above U+10FFFF (F4 90, F5), a stray
    // continuation byte (80) and a missing one (C3 28). The last two rows end inside a sequence
    // and have their own message. The NUL row passes its length, 6, since a plain literal would be
    // cut at the NUL.
    const std::pair<std::string, std::string> cases[] = {
        {good, ""},
        {utf8 + good, ""},
        {"\tREM\r\n" + good, ""},
        {largest, ""},
        {"", "CUE text must contain 1..1048576 bytes"},
        {largest + "x", "CUE text must contain 1..1048576 bytes"},
        {good + "REM \x0C\n", "CUE contains unsupported control characters"},
        {good + "REM \x7F\n", "CUE contains unsupported control characters"},
        {good + std::string("REM \0\n", 6), "CUE contains unsupported control characters"},
        {good + "REM \xC0\x80\n", "CUE requires valid UTF-8 text"},
        {good + "REM \xC1\xBF\n", "CUE requires valid UTF-8 text"},
        {good + "REM \xED\xA0\x80\n", "CUE requires valid UTF-8 text"},
        {good + "REM \xF4\x90\x80\x80\n", "CUE requires valid UTF-8 text"},
        {good + "REM \xE0\x9F\xBF\n", "CUE requires valid UTF-8 text"},
        {good + "REM \x80\n", "CUE requires valid UTF-8 text"},
        {good + "REM \xF5\x80\x80\x80\n", "CUE requires valid UTF-8 text"},
        {good + "REM \xC3\x28\n", "CUE requires valid UTF-8 text"},
        {good + "REM \xE2\x82", "Truncated CUE UTF-8 text"},
        {good + "REM \xF0\x9D\x84", "Truncated CUE UTF-8 text"},
    };
    for (const auto& [text, message] : cases) {
        // Cuts the label short, because two of the cases are about a mebibyte long.
        SCOPED_TRACE(text.substr(0, 80));
        test::write_file(dir / "disc.cue", text);
        const std::string path = (dir / "disc.cue").string();
        if (message.empty()) {
            EXPECT_NO_THROW(open_sector_provider(path, ""));
        } else {
            EXPECT_EQ(fault_text([&] { open_sector_provider(path, ""); }), message);
        }
    }
}

TEST(CueReader, SheetMustLieInItsOwnDirectory) {
    ScratchDir home;
    write_full_disc(home);
    ScratchDir elsewhere;
    // The link resolves to the sheet in home, which is not the directory it was opened from, so it
    // is refused although the target is a good sheet.
    std::filesystem::create_symlink(home / "disc.cue", elsewhere / "link.cue");
    EXPECT_EQ(fault_text([&] { open_sector_provider((elsewhere / "link.cue").string(), ""); }),
              "CUE source escapes its declared directory");
    // Through a linked directory the sheet still sits beside its files.
    std::filesystem::create_directory_symlink(home.path(), elsewhere / "dir");
    EXPECT_NO_THROW(open_sector_provider((elsewhere / "dir" / "disc.cue").string(), ""));
    EXPECT_EQ(fault_text([&] { open_sector_provider((home / "missing.cue").string(), ""); }),
              "Cannot resolve CUE source path");
    // The name exists and resolves, so the refusal comes from the file type and not from the path.
    std::filesystem::create_directory(home / "dir.cue");
    EXPECT_EQ(fault_text([&] { open_sector_provider((home / "dir.cue").string(), ""); }),
              "CUE source must be a regular file");
}

TEST(CueReader, NoticesChangedFilesAtTheNextOperation) {
    const char* component = "CUE component changed after identity verification";
    const char* sheet = "CUE source changed after identity verification";
    {
        ScratchDir dir;
        write_full_disc(dir);
        const auto disc = open_sector_provider((dir / "disc.cue").string(), "");
        // Same size, rewritten in place, new last-write time.
        test::write_file(dir / "a.bin", test::sectors(20, 2352, true));
        // With the size unchanged, the time is what gives the rewrite away. The shift makes sure
        // it differs even if the rewrite fell within the same clock tick as the first write.
        test::shift_mtime(dir / "a.bin", 3);
        // LBA 0 lies in r.bin, yet the change to a.bin stops the read: an operation checks the
        // disc's other files too, not just the one it needs.
        EXPECT_EQ(fault_text([&] { disc->read(0); }), component);
        EXPECT_EQ(fault_text([&] { disc->read(1000); }), component);  // replaces the sector error
        EXPECT_EQ(fault_text([&] { disc->read_audio(28); }), component);
        EXPECT_EQ(fault_text([&] { disc->audio_playable(28); }), component);
        EXPECT_EQ(fault_text([&] { disc->program_track(28); }), component);
        // The table of contents is still handed out after the change, without a fault.
        EXPECT_EQ(disc->toc().leadout_lba, 54u);
    }
    {
        ScratchDir dir;
        write_full_disc(dir);
        const auto disc = open_sector_provider((dir / "disc.cue").string(), "");
        // The added line leaves the layout as it was, but any edit of the sheet counts, and it has
        // its own message.
        test::write_file(dir / "disc.cue", full_sheet + "REM edited\n");
        EXPECT_EQ(fault_text([&] { disc->read(0); }), sheet);
    }
    {
        ScratchDir dir;
        write_full_disc(dir);
        const auto disc = open_sector_provider((dir / "disc.cue").string(), "");
        std::filesystem::remove(dir / "m.bin");
        // A missing file can't be resolved at all, so the path message comes up in place of the
        // one for a changed component.
        EXPECT_EQ(fault_text([&] { disc->read(0); }), "Cannot resolve CUE source path");
    }
    {
        // The same bytes behind a different file: the name resolves elsewhere.
        ScratchDir dir;
        write_full_disc(dir);
        const auto disc = open_sector_provider((dir / "disc.cue").string(), "");
        // A rename keeps the bytes, size and last-write time, so the resolved path is the one
        // thing left to show the difference.
        std::filesystem::rename(dir / "m.bin", dir / "m2.bin");
        std::filesystem::create_symlink(dir / "m2.bin", dir / "m.bin");
        EXPECT_EQ(fault_text([&] { disc->read(0); }), component);
    }
}

// Every refusal a sheet's text can meet: the reader's checks, the grammar
// and layout rules, and the validation of the table of contents it builds.
const std::set<std::string> cue_messages = {
    "Cannot resolve CUE path",
    "Cannot resolve CUE source path",
    "CUE source escapes its declared directory",
    "CUE source must be a regular file",
    "CUE source exceeds the file size bound",
    "Cannot inspect CUE source timestamp",
    "CUE text must contain 1..1048576 bytes",
    "Short CUE text read",
    "CUE contains unsupported control characters",
    "CUE requires valid UTF-8 text",
    "Truncated CUE UTF-8 text",
    "CUE source changed after identity verification",
    "CUE component changed after identity verification",
    "CUE contains an embedded carriage return",
    "Unterminated CUE quoted token",
    "CUE quoted token must end at whitespace",
    "Unexpected CUE quote",
    "CUE text metadata requires a value",
    "CUE supports at most 99 BINARY FILE declarations",
    "CUE FILE contains no TRACK",
    "CUE FILE requires a relative filename",
    "CUE FILE requires portable relative path components",
    "CUE FILE requires a portable filename",
    "CUE FILE uses a reserved device filename",
    "CUE FILE escapes its cue directory or aliases the descriptor",
    "Duplicate CUE FILE source",
    "CUE TRACK numbers must be sequential from 01",
    "Invalid CUE track/index number",
    "Unsupported CUE TRACK mode",
    "Mixed CUE sector widths within one FILE are unsupported",
    "CUE INDEX requires a TRACK before POSTGAP",
    "CUE supports one INDEX 00 before one INDEX 01 only",
    "CUE time requires MM:SS:FF",
    "CUE time is outside MSF range",
    "CUE PREGAP must occur once before INDEX",
    "CUE POSTGAP must occur once after INDEX 01",
    "CUE requires nonempty FILE/TRACK declarations",
    "CUE FILE requires complete nonempty sectors",
    "Combined CUE sources exceed 8 GiB",
    "CUE TRACK requires an ordered INDEX 01",
    "Combined virtual and stored CUE pregap is unsupported",
    "First CUE track must start at file/disc frame zero",
    "First CUE segment in each FILE must begin at zero",
    "CUE track data is empty, unordered or outside FILE",
    "CUE leadout exceeds the supported CD range",
    "TOC count/leadout exceeds the supported CD/BCD range",
    "invalid TOC track type, order or INDEX 01 LBA",
    "invalid TOC source SHA256",
};

// Accepts a listed message as a whole, or the unsupported-command text with a command after it.
// The size test turns down the bare prefix with no command named.
bool cue_message(const std::string& text) {
    const std::string unsupported = "Unsupported CUE command: ";
    return cue_messages.count(text) == 1 || (text.size() > unsupported.size() && text.starts_with(unsupported));
}

// Feeds the reader damaged forms of one good sheet while the data files stay in place. A fault
// with a text outside the known set, such as one from the standard library, fails the test.
TEST(CueReader, EveryPrefixAndFlippedByteIsAcceptedOrRefusedWithItsOwnMessage) {
    ScratchDir dir;
    write_full_disc(dir);
    const std::string path = (dir / "disc.cue").string();
    // A shortened or altered sheet may still describe a disc (one that ends
    // after a whole track, a keyword in other letter case); any other must
    // be refused for a reason of the reader's.
    const auto outcome = [&](const std::string& text) {
        // Each text replaces disc.cue and is opened afresh, so nothing carries over from the sheet
        // before it.
        test::write_file(dir / "disc.cue", text);
        return fault_text([&] { open_sector_provider(path, ""); });
    };
    const auto check = [&](const std::string& text) {
        const std::string result = outcome(text);
        EXPECT_TRUE(result == test::no_fault || cue_message(result)) << result;
    };
    // Before the first INDEX 01 is whole there is no track to play.
    const std::size_t first_track = full_sheet.find("INDEX 01 00:00:00") + 17;
    for (std::size_t n = 0; n < full_sheet.size(); ++n) {
        SCOPED_TRACE(n);
        if (n < first_track) {
            // Calls cue_message directly, without the no_fault choice that check allows, since a
            // prefix this short must not open. The first one, n = 0, is the empty text.
            EXPECT_TRUE(cue_message(outcome(full_sheet.substr(0, n))));
        } else {
            check(full_sheet.substr(0, n));
        }
    }
    for (std::size_t i = 0; i < full_sheet.size(); ++i) {
        // The sheet is plain ASCII, so the masks do different harm. 0x01 gives a neighbouring
        // character, as r.bin becoming s.bin, which does not exist. 0x20 swaps the case of a
        // letter and turns a space into a NUL. 0x80 sets the high bit, which breaks the UTF-8.
        for (const unsigned char mask : {0x01, 0x20, 0x80}) {
            SCOPED_TRACE(testing::Message() << "byte " << i << " ^ " << unsigned{mask});
            std::string text = full_sheet;
            text[i] = static_cast<char>(text[i] ^ mask);
            check(text);
        }
    }
}

}  // namespace
}  // namespace kov
