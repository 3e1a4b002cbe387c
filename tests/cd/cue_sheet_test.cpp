// CUE sheet grammar and the disc layout it describes.
#include "cd/cue_reader.hpp"
#include "cd/cue_sheet.hpp"

#include <cstdio>

#include "tests/cd/support/disc_files.hpp"
#include "tests/support/fault_text.hpp"

namespace kov {
namespace {

using test::fault_text;
using test::ScratchDir;

// Overwrites disc.cue and opens it, so one directory can serve many sheets as long as the data
// files they name are already there. Faults pass through to the caller. The result is null if the
// opened provider is not a CUE provider, which the layout test checks before use.
std::shared_ptr<detail::CueProvider> open_sheet(const ScratchDir& dir, const std::string& sheet) {
    test::write_file(dir / "disc.cue", sheet);
    return std::dynamic_pointer_cast<detail::CueProvider>(open_sector_provider((dir / "disc.cue").string(), ""));
}

TEST(CueTokens, NumbersAndTimes) {
    EXPECT_EQ(detail::cue::number("1"), 1u);
    EXPECT_EQ(detail::cue::number("01"), 1u);
    EXPECT_EQ(detail::cue::number("99"), 99u);
    // One or two decimal digits are accepted and nothing else: a third digit, a letter, a sign or
    // a space is refused, even where the value itself would fit.
    for (const char* bad : {"", "001", "1a", "+1", " 1"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(fault_text([&] { detail::cue::number(bad); }), "Invalid CUE track/index number");
    }
    EXPECT_EQ(detail::cue::time("00:00:00"), 0u);
    // A second has 75 frames and a minute 60 * 75 = 4500, so 01:02:03 is 4500 + 2 * 75 + 3 = 4653.
    EXPECT_EQ(detail::cue::time("01:02:03"), 4500u + 150u + 3u);
    // The largest time that fits the form: (99 * 60 + 59) * 75 + 74 = 449999. It lies beyond the
    // highest leadout a disc may have, so that limit belongs to the layout and not to the time
    // parser.
    EXPECT_EQ(detail::cue::time("99:59:74"), 449999u);
    // Three kinds of fault are told apart. A wrong length or separator breaks the form; seconds
    // above 59 or frames above 74 break the range; and a field that isn't numeric gives the same
    // message as a bad track number.
    const std::pair<const char*, const char*> refused[] = {
        {"0:00:00", "CUE time requires MM:SS:FF"},   {"00:00:000", "CUE time requires MM:SS:FF"},
        {"00-00-00", "CUE time requires MM:SS:FF"},  {"00:60:00", "CUE time is outside MSF range"},
        {"00:00:75", "CUE time is outside MSF range"}, {"00:0a:00", "Invalid CUE track/index number"},
    };
    for (const auto& [token, message] : refused) {
        SCOPED_TRACE(token);
        EXPECT_EQ(fault_text([&] { detail::cue::time(token); }), message);
    }
}

// Holds one pair per track, the LBA of its INDEX 01 and its number of program frames, so gaps show
// up as jumps between pairs. The types are 4 for data and 0 for audio, and there must be as many
// of them as there are pairs, since the check uses one index for both.
struct LayoutCase {
    const char* name;
    std::string sheet;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> start_frames;
    std::vector<std::uint8_t> types;
    std::uint32_t leadout;
};

TEST(CueLayout, WorkedLayouts) {
    ScratchDir dir;
    test::write_file(dir / "a10.bin", test::sectors(10, 2352));
    test::write_file(dir / "r1000.bin", test::sectors(1000, 2352, true));
    test::write_file(dir / "a750.bin", test::sectors(750, 2352));
    test::write_file(dir / "one.bin", test::sectors(1, 2048));
    std::filesystem::create_directory(dir / "sub");
    test::write_file(dir / "sub" / "my disc.bin", test::sectors(3, 2048));
    const std::string two_tracks = "FILE \"a10.bin\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 AUDIO\n";
    // In the first case track 1 ends at INDEX 00, so it has 5 frames, and track 2 has 10 - 7 = 3.
    // A PREGAP of 2 seconds adds 150 frames that no file holds: 7 + 150 = 157. In the POSTGAP case
    // the stored pregap of 2 frames counts as well: 5 + 150 + 2 = 157. With two files, the second
    // starts at LBA 1000 and its INDEX 01 lies 150 frames on, at 1150. The largest leadout is 1 +
    // 449848 = 449849.
    const std::vector<LayoutCase> cases = {
        {"stored pregap", two_tracks + "INDEX 00 00:00:05\nINDEX 01 00:00:07\n", {{0, 5}, {7, 3}}, {0, 0}, 10},
        {"virtual pregap", two_tracks + "PREGAP 00:02:00\nINDEX 01 00:00:07\n", {{0, 7}, {157, 3}}, {0, 0}, 160},
        {"postgap",
         "FILE \"a10.bin\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nPOSTGAP 00:02:00\nTRACK 02 AUDIO\n"
         "INDEX 00 00:00:05\nINDEX 01 00:00:07\n",
         {{0, 5}, {157, 3}}, {0, 0}, 160},
        {"two files",
         "FILE \"r1000.bin\" BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\nFILE \"a750.bin\" BINARY\n"
         "TRACK 02 AUDIO\nINDEX 00 00:00:00\nINDEX 01 00:02:00\n",
         {{0, 1000}, {1150, 600}}, {4, 0}, 1750},
        {"lower case, comments and metadata",
         "rem \"unbalanced\nTITLE Two words\nCATALOG 0000000000000\nfile a10.bin binary\n  track 1 audio\n"
         "\tindex 1 00:00:00\nPERFORMER \"x\"\n\n  \t\n",
         {{0, 10}}, {0}, 10},
        {"raw data and audio share a file",
         "FILE \"a10.bin\" BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 01 00:00:04\n",
         {{0, 4}, {4, 6}}, {4, 0}, 10},
        {"zero pregap on the first track", "FILE one.bin BINARY\r\nTRACK 01 MODE1/2048\r\nPREGAP 00:00:00\r\nINDEX 01 00:00:00",
         {{0, 1}}, {4}, 1},
        {"backslash path with a space", "FILE \"sub\\my disc.bin\" BINARY\nTRACK 01 MODE1/2048\nINDEX 01 00:00:00\n",
         {{0, 3}}, {4}, 3},
        {"largest leadout", "FILE one.bin BINARY\nTRACK 01 MODE1/2048\nINDEX 01 00:00:00\nPOSTGAP 99:57:73\n",
         {{0, 1}}, {4}, 449849},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto disc = open_sheet(dir, c.sheet);
        ASSERT_NE(disc, nullptr);
        // Stops the test if the count is wrong, because the loop below indexes the tracks by the
        // expected count.
        ASSERT_EQ(disc->tracks.size(), c.start_frames.size());
        EXPECT_EQ(disc->toc().track_count, c.start_frames.size());
        EXPECT_EQ(disc->toc().leadout_lba, c.leadout);
        for (std::size_t k = 0; k < c.start_frames.size(); ++k) {
            SCOPED_TRACE(k);
            EXPECT_EQ(disc->tracks[k].start, c.start_frames[k].first);
            EXPECT_EQ(disc->tracks[k].frames, c.start_frames[k].second);
            // The table of contents repeats the start LBA and adds the type, so it is checked
            // against the same expected numbers as the provider's own tracks.
            EXPECT_EQ(disc->toc().tracks[k], (CdToc::Track{c.start_frames[k].first, c.types[k]}));
        }
    }
    // Case 7 is the one with the backslash path; a case put in before it would shift this index.
    // The stored name uses a forward slash whichever one the sheet has.
    EXPECT_EQ(open_sheet(dir, cases[7].sheet)->sources[0].name, "sub/my disc.bin");
}

// The message is the full expected text, so a sheet refused for a different reason than the
// intended one fails its case.
struct RefusedCase {
    const char* name;
    std::string sheet;
    std::string message;
};

TEST(CueGrammar, RefusedSheets) {
    ScratchDir dir;
    test::write_file(dir / "a.bin", test::sectors(10, 2352));
    // Where file names are case-sensitive this is a second file, and a sheet that names both must
    // still be refused as a duplicate. Where they are not, the write puts the same bytes into
    // a.bin again and does no harm.
    test::write_file(dir / "A.BIN", test::sectors(10, 2352));
    test::write_file(dir / "b.bin", test::sectors(4, 2048));
    // One byte more than a whole 2352-byte sector, for the partial sector case.
    test::write_file(dir / "c.bin", std::string(2353, 'c'));
    test::write_file(dir / "empty.bin", "");
    // Has room for 100 tracks of one frame or more, so the sheet with 100 tracks can't be refused
    // for running out of data.
    test::write_file(dir / "big.bin", test::sectors(101, 2352));
    test::write_file(dir / "con.bin", test::sectors(1, 2048));
    std::filesystem::create_directory(dir / "sub");
    test::write_file(dir / "sub" / "d.bin", test::sectors(1, 2352));
    ScratchDir outside;
    test::write_file(outside / "x.bin", test::sectors(1, 2352));
    // The name lies inside the directory but resolves outside it, which is what must be refused.
    // The alias below resolves to a.bin and stays inside, so it is harmless alone and a duplicate
    // next to a.bin.
    std::filesystem::create_symlink(outside / "x.bin", dir / "out.bin");
    std::filesystem::create_symlink(dir / "a.bin", dir / "alias.bin");

    // A complete sheet with one track on a file of 10 frames. Cases add lines after it, so the
    // fault lies in what is added.
    const std::string a = "FILE \"a.bin\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n";
    // Puts the name in quotes, so that an empty name or a trailing space reaches the name check
    // intact. Joining two of these repeats TRACK 01, but the duplicate FILE line comes first and
    // is refused before that.
    const auto one = [](const std::string& file, const std::string& mode = "AUDIO") {
        return "FILE \"" + file + "\" BINARY\nTRACK 01 " + mode + "\nINDEX 01 00:00:00\n";
    };
    std::string many_files;
    // The files exist and the tracks are numbered in order, so the first 99 declarations are good.
    // The 100th FILE line, for f99.bin, is refused before its TRACK line is reached.
    for (int i = 0; i < 100; ++i) {
        test::write_file(dir / ("f" + std::to_string(i) + ".bin"), test::sectors(1, 2352));
        many_files += "FILE f" + std::to_string(i) + ".bin BINARY\nTRACK " + std::to_string(i + 1) +
                      " AUDIO\nINDEX 01 00:00:00\n";
    }
    std::string many_tracks = "FILE big.bin BINARY\n";
    for (int i = 1; i <= 100; ++i) {
        // Track i starts at frame i - 1, so each of the first 99 tracks is one frame long. Track
        // 76 starts at frame 75, written 00:01:00, and track 100 at frame 99, written 00:01:24.
        const int frame = i - 1;
        char msf[16];
        std::snprintf(msf, sizeof msf, "00:%02d:%02d", frame / 75, frame % 75);
        many_tracks += "TRACK " + std::to_string(i) + " AUDIO\nINDEX 01 " + msf + "\n";
    }

    // Many sheets break off right after the bad line, because it is refused as it is read, before
    // the missing rest could matter. Reserved names such as aux.bin have no file behind them: the
    // name check comes before the path is resolved. INDEX 01 at frame 10 of a 10-frame file leaves
    // track 2 with nothing. The last sheet has 4 sectors and a POSTGAP of 5997 * 75 + 71 = 449846
    // frames, so its leadout is 449850, one above the largest that opens.
    const std::vector<RefusedCase> cases = {
        {"only comments", "REM a\nTITLE x\n\nrem b\n", "CUE requires nonempty FILE/TRACK declarations"},
        {"REMARK", "REMARK x\n" + a, "Unsupported CUE command: REMARK"},
        {"flags", a + "flags DCP\n", "Unsupported CUE command: FLAGS"},
        {"TITLE alone", "TITLE\n" + a, "CUE text metadata requires a value"},
        {"quote then type", "FILE \"a.bin\"BINARY\n", "CUE quoted token must end at whitespace"},
        {"quote inside a name", "FILE a\"b.bin BINARY\n", "Unexpected CUE quote"},
        {"open quote", "FILE \"a.bin BINARY\n", "Unterminated CUE quoted token"},
        {"embedded CR", "FILE a.bin\rBINARY\n", "CUE contains an embedded carriage return"},
        {"WAVE", "FILE \"a.bin\" WAVE\n", "CUE supports at most 99 BINARY FILE declarations"},
        {"FILE with two tokens", "FILE a.bin\n", "CUE supports at most 99 BINARY FILE declarations"},
        {"100 files", many_files, "CUE supports at most 99 BINARY FILE declarations"},
        {"leading backslash", one("\\a.bin"), "CUE FILE requires a relative filename"},
        {"leading slash", one("/a.bin"), "CUE FILE requires a relative filename"},
        {"empty name", one(""), "CUE FILE requires a relative filename"},
        {"dot dot", one("../a.bin"), "CUE FILE requires portable relative path components"},
        {"dot", one("./a.bin"), "CUE FILE requires portable relative path components"},
        {"double slash", one("sub//d.bin"), "CUE FILE requires portable relative path components"},
        {"trailing space", one("a.bin "), "CUE FILE requires portable relative path components"},
        {"drive prefix", one("C:a.bin"), "CUE FILE requires a portable filename"},
        {"asterisk", one("a*.bin"), "CUE FILE requires a portable filename"},
        {"AUX stem", one("aux.bin"), "CUE FILE uses a reserved device filename"},
        {"nul.tar.gz", one("nul.tar.gz"), "CUE FILE uses a reserved device filename"},
        {"COM1", one("COM1"), "CUE FILE uses a reserved device filename"},
        {"con directory", one("con/a.bin"), "CUE FILE uses a reserved device filename"},
        {"missing file", one("nothere.bin"), "Cannot resolve CUE source path"},
        {"the sheet itself", one("disc.cue"), "CUE FILE escapes its cue directory or aliases the descriptor"},
        {"link out of the directory", one("out.bin"), "CUE FILE escapes its cue directory or aliases the descriptor"},
        {"a directory", one("sub"), "CUE source must be a regular file"},
        {"same name twice", a + one("a.bin"), "Duplicate CUE FILE source"},
        {"same name in another case", a + one("A.BIN"), "Duplicate CUE FILE source"},
        {"same file through a link", a + one("alias.bin"), "Duplicate CUE FILE source"},
        {"backslash and slash", one("sub\\d.bin") + one("sub/d.bin"), "Duplicate CUE FILE source"},
        {"FILE without TRACK", "FILE a.bin BINARY\nFILE b.bin BINARY\n", "CUE FILE contains no TRACK"},
        {"three-digit track", "FILE a.bin BINARY\nTRACK 001 AUDIO\n", "Invalid CUE track/index number"},
        {"first track 02", "FILE a.bin BINARY\nTRACK 02 AUDIO\n", "CUE TRACK numbers must be sequential from 01"},
        {"TRACK before FILE", "TRACK 01 AUDIO\n", "CUE TRACK numbers must be sequential from 01"},
        {"100 tracks", many_tracks, "CUE TRACK numbers must be sequential from 01"},
        {"MODE2", one("a.bin", "MODE2/2352"), "Unsupported CUE TRACK mode"},
        {"mixed widths",
         "FILE a.bin BINARY\nTRACK 01 MODE1/2048\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 01 00:00:01\n",
         "Mixed CUE sector widths within one FILE are unsupported"},
        {"short time", "FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 0:00:00\n", "CUE time requires MM:SS:FF"},
        {"INDEX 02", a + "INDEX 02 00:00:01\n", "CUE supports one INDEX 00 before one INDEX 01 only"},
        {"INDEX 00 after 01", a + "INDEX 00 00:00:00\n", "CUE supports one INDEX 00 before one INDEX 01 only"},
        {"second INDEX 01", a + "INDEX 01 00:00:01\n", "CUE supports one INDEX 00 before one INDEX 01 only"},
        {"INDEX before TRACK", "FILE a.bin BINARY\nINDEX 01 00:00:00\n", "CUE INDEX requires a TRACK before POSTGAP"},
        {"INDEX after FILE", a + "FILE b.bin BINARY\nINDEX 01 00:00:00\n", "CUE INDEX requires a TRACK before POSTGAP"},
        {"INDEX after POSTGAP", a + "POSTGAP 00:00:01\nINDEX 00 00:00:00\n", "CUE INDEX requires a TRACK before POSTGAP"},
        {"PREGAP after INDEX 00", "FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 00 00:00:00\nPREGAP 00:00:01\n",
         "CUE PREGAP must occur once before INDEX"},
        {"POSTGAP before INDEX 01", "FILE a.bin BINARY\nTRACK 01 AUDIO\nPOSTGAP 00:00:01\n",
         "CUE POSTGAP must occur once after INDEX 01"},
        {"two POSTGAPs", a + "POSTGAP 00:00:01\nPOSTGAP 00:00:01\n", "CUE POSTGAP must occur once after INDEX 01"},
        {"no INDEX 01", "FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 00 00:00:00\n", "CUE TRACK requires an ordered INDEX 01"},
        {"INDEX 00 after INDEX 01 in time",
         a + "TRACK 02 AUDIO\nINDEX 00 00:00:05\nINDEX 01 00:00:03\n", "CUE TRACK requires an ordered INDEX 01"},
        {"virtual and stored pregap",
         a + "TRACK 02 AUDIO\nPREGAP 00:00:02\nINDEX 00 00:00:05\nINDEX 01 00:00:07\n",
         "Combined virtual and stored CUE pregap is unsupported"},
        {"first INDEX 01 at frame 1", "FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:01\n",
         "First CUE track must start at file/disc frame zero"},
        {"first track PREGAP", "FILE a.bin BINARY\nTRACK 01 AUDIO\nPREGAP 00:02:00\nINDEX 01 00:00:00\n",
         "First CUE track must start at file/disc frame zero"},
        {"second file not at zero",
         a + "FILE \"sub/d.bin\" BINARY\nTRACK 02 AUDIO\nINDEX 00 00:00:01\nINDEX 01 00:00:01\n",
         "First CUE segment in each FILE must begin at zero"},
        {"empty file", one("empty.bin"), "CUE FILE requires complete nonempty sectors"},
        {"partial sector", one("c.bin"), "CUE FILE requires complete nonempty sectors"},
        {"equal INDEX 01", a + "TRACK 02 AUDIO\nINDEX 01 00:00:00\n", "CUE track data is empty, unordered or outside FILE"},
        {"decreasing INDEX 01", "FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 01 00:00:05\n"
                                "TRACK 03 AUDIO\nINDEX 01 00:00:04\n", "CUE track data is empty, unordered or outside FILE"},
        {"INDEX 01 at the file end", a + "TRACK 02 AUDIO\nINDEX 01 00:00:10\n",
         "CUE track data is empty, unordered or outside FILE"},
        {"next track past the file end", a + "TRACK 02 AUDIO\nINDEX 01 00:00:11\n",
         "CUE track data is empty, unordered or outside FILE"},
        {"leadout 449850", one("b.bin", "MODE1/2048") + "POSTGAP 99:57:71\n", "CUE leadout exceeds the supported CD range"},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A sheet that opens by mistake fails here as well, since fault_text then returns its
        // no-fault text and not the expected message.
        EXPECT_EQ(fault_text([&] { open_sheet(dir, c.sheet); }), c.message);
    }
}

}  // namespace
}  // namespace kov
