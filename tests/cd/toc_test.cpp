// TOC validation and the "KOV_TOC" descriptor reader.
#include "cd/toc.hpp"

#include <set>
#include <string>

#include "platform/fault.hpp"
#include "tests/cd/support/disc_files.hpp"
#include "tests/support/fault_text.hpp"

namespace kov {
namespace {

using test::fault_text;

// Runs read_toc on descriptor texts written to a scratch file, and CdToc::validate directly on
// tables built in memory. The shared strings form one accepted descriptor, and most refused texts
// are made from them by appending, cutting or replacing a part. fault_text turns the outcome of a
// call into a string, so acceptance and each refusal can be compared as text.
const std::string digest(64, 'a');
// Built from digest and used by good, so the three must stay in this order: within one source file
// such strings are initialised in order of definition.
const std::string header = "KOV_TOC 1\nimage_sha256 " + digest + "\nleadout_lba 30000\n";
const std::string good = header + "track 1 0 4\ntrack 2 20000 0\n";

// The text is a std::string because one case holds a NUL byte, which would end a C string early.
struct DescriptorCase {
    const char* name;
    std::string text;
    const char* message;  // empty: accepted
};

TEST(TocDescriptor, ReadsTheConventionalLayout) {
    test::ScratchDir dir;
    test::write_file(dir / "disc.toc", good);
    const CdToc toc = read_toc((dir / "disc.toc").string());
    EXPECT_EQ(toc.track_count, 2u);
    EXPECT_EQ(toc.leadout_lba, 30000u);
    EXPECT_EQ(toc.image_sha256, digest);
    EXPECT_EQ(toc.tracks[0], (CdToc::Track{0, 4}));
    EXPECT_EQ(toc.tracks[1], (CdToc::Track{20000, 0}));
    // The entry after the last track still compares equal to {0, 4}, so only track_count tells
    // which entries are in use.
    EXPECT_EQ(toc.tracks[2], (CdToc::Track{0, 4}));
}

TEST(TocDescriptor, AcceptsAndRefusesAsDescribed) {
    // Trailing blanks are accepted, so padding reaches the size limit exactly without changing the
    // table; the 8193-byte case adds one more blank.
    const std::string pad_to_8192 = good + std::string(8192 - good.size(), ' ');
    std::string hundred_tracks = "KOV_TOC 1 image_sha256 " + digest + " leadout_lba 449849";
    // Track t starts at t * 10, so the starts rise from 10 to 1000, well below the lead-out, and
    // only the number of tracks can be at fault.
    for (int t = 1; t <= 100; ++t) hundred_tracks += " track " + std::to_string(t) + " " + std::to_string(t * 10) + " 4";
    // Cuts off the last entry. Track 10 starts at 100, but its text reads " track 10 100 ", so the
    // search does not stop there.
    std::string ninety_nine = hundred_tracks.substr(0, hundred_tracks.find(" track 100 "));
    // Limits appear as pairs: lead-out 449849 passes and 449850 does not. With the 150-frame
    // offset of CD addresses, 449849 is 99:59:74, the last address with two digits per field. A
    // digest of the wrong length and one with wrong characters have different messages. A text
    // with no tracks gets the count message rather than the truncated one, while 100 tracks are
    // refused as excessive.
    const std::vector<DescriptorCase> cases = {
        {"conventional", good, ""},
        {"exactly 8192 bytes", pad_to_8192, ""},
        {"tabs and CR LF", "KOV_TOC\t1\r\nimage_sha256\t" + digest + "\r\nleadout_lba 1\r\ntrack 1 0 4\r\n", ""},
        {"leading zeros", header.substr(0, header.find("leadout")) + "leadout_lba 0449849 track 1 0 4", ""},
        {"99 tracks", ninety_nine, ""},
        {"empty", "", "TOC descriptor exceeds the 8 KiB limit or is empty"},
        {"8193 bytes", pad_to_8192 + " ", "TOC descriptor exceeds the 8 KiB limit or is empty"},
        {"hash sign", good + "#", "invalid character in TOC descriptor"},
        {"minus sign", good + "-", "invalid character in TOC descriptor"},
        {"NUL byte", good + std::string(1, '\0'), "invalid character in TOC descriptor"},
        {"byte order mark", "\xEF\xBB\xBF" + good, "invalid character in TOC descriptor"},
        {"lower-case magic", "kov_toc" + good.substr(7), "unexpected TOC descriptor field"},
        {"version 01", "KOV_TOC 01" + good.substr(9), "unexpected TOC descriptor field"},
        {"only the magic", "KOV_TOC 1", "truncated TOC descriptor"},
        {"no leadout value", "KOV_TOC 1 image_sha256 " + digest + " leadout_lba", "truncated TOC descriptor"},
        {"63-character digest", "KOV_TOC 1 image_sha256 " + digest.substr(1) + " leadout_lba 5 track 1 0 4",
         "TOC descriptor requires a source SHA256"},
        {"65-character digest", "KOV_TOC 1 image_sha256 " + digest + "a leadout_lba 5 track 1 0 4",
         "TOC descriptor requires a source SHA256"},
        {"upper-case digest", "KOV_TOC 1 image_sha256 " + std::string(64, 'A') + " leadout_lba 5 track 1 0 4",
         "invalid TOC source SHA256"},
        {"underscore digest", "KOV_TOC 1 image_sha256 " + std::string(64, '_') + " leadout_lba 5 track 1 0 4",
         "invalid TOC source SHA256"},
        {"leadout 449850", "KOV_TOC 1 image_sha256 " + digest + " leadout_lba 449850 track 1 0 4",
         "TOC count/leadout exceeds the supported CD/BCD range"},
        {"leadout 2^32", "KOV_TOC 1 image_sha256 " + digest + " leadout_lba 4294967296 track 1 0 4",
         "invalid TOC decimal value"},
        {"letter in a number", header + "track 1 0x0 4", "invalid TOC decimal value"},
        {"no tracks", header, "TOC count/leadout exceeds the supported CD/BCD range"},
        {"100 tracks", hundred_tracks, "invalid or excessive TOC tracks"},
        {"not a track keyword", header + "trak 1 0 4", "invalid or excessive TOC tracks"},
        {"track 3 after 1", header + "track 1 0 4 track 3 10 4", "TOC tracks must be numbered consecutively from one"},
        {"first track 0", header + "track 0 0 4", "TOC tracks must be numbered consecutively from one"},
        {"type 1", header + "track 1 0 1", "unsupported TOC track type"},
        {"ends before the type", header + "track 1 0", "truncated TOC descriptor"},
        {"equal starts", header + "track 1 0 4 track 2 0 0", "invalid TOC track type, order or INDEX 01 LBA"},
        {"decreasing starts", header + "track 1 50 4 track 2 40 0", "invalid TOC track type, order or INDEX 01 LBA"},
        {"start at the leadout", header + "track 1 30000 4", "invalid TOC track type, order or INDEX 01 LBA"},
    };
    test::ScratchDir dir;
    for (const DescriptorCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The same file is rewritten for each case; write_file truncates it, so a shorter text
        // leaves no tail of a longer one.
        test::write_file(dir / "d.toc", c.text);
        const std::string path = (dir / "d.toc").string();
        if (*c.message == '\0') {
            EXPECT_NO_THROW(read_toc(path));
        } else {
            EXPECT_EQ(fault_text([&] { read_toc(path); }), c.message);
        }
    }
    EXPECT_EQ(fault_text([&] { read_toc((dir / "absent.toc").string()); }), "cannot open TOC descriptor");
}

// Every refusal of the reader and of the validation it ends with.
const std::set<std::string> toc_messages = {
    "cannot open TOC descriptor",
    "TOC descriptor exceeds the 8 KiB limit or is empty",
    "short TOC descriptor read",
    "invalid character in TOC descriptor",
    "truncated TOC descriptor",
    "unexpected TOC descriptor field",
    "TOC descriptor requires a source SHA256",
    "invalid TOC decimal value",
    "invalid or excessive TOC tracks",
    "TOC tracks must be numbered consecutively from one",
    "unsupported TOC track type",
    "TOC count/leadout exceeds the supported CD/BCD range",
    "invalid TOC track type, order or INDEX 01 LBA",
    "invalid TOC source SHA256",
};

// Cuts the good text at every length short of the whole, then damages each byte in turn. Cuts have
// a known set of accepted lengths; damaged texts may be accepted or refused, but a refusal must
// carry a listed message.
TEST(TocDescriptor, EveryPrefixAndFlippedByteIsRefusedWithItsOwnMessage) {
    test::ScratchDir dir;
    const std::string path = (dir / "d.toc").string();
    const auto outcome = [&](const std::string& text) {
        test::write_file(dir / "d.toc", text);
        return fault_text([&] { read_toc(path); });
    };
    // Only a text that ends right after a whole track entry is a table of
    // contents: after track 1, with or without its line end, and after
    // track 2 without the last line end.
    const std::size_t after_track_1 = (header + "track 1 0 4").size();
    // With header at 106 characters and good at 134, the accepted lengths are 117, 118 and 133.
    const std::set<std::size_t> whole = {after_track_1, after_track_1 + 1, good.size() - 1};
    for (std::size_t n = 0; n < good.size(); ++n) {
        SCOPED_TRACE(n);
        const std::string result = outcome(good.substr(0, n));
        if (whole.count(n) != 0) {
            EXPECT_EQ(result, test::no_fault);
        } else {
            // Any listed message will do here, as the exact one depends on where the cut falls. A
            // new refusal text in the reader must be added to toc_messages.
            EXPECT_EQ(toc_messages.count(result), 1u) << result;
        }
    }
    for (std::size_t i = 0; i < good.size(); ++i) {
        // 0x01 turns a digit into its neighbour, 0x20 switches the case of a letter and turns a
        // blank into NUL, and 0x80 leaves ASCII.
        for (const unsigned char mask : {0x01, 0x20, 0x80}) {
            SCOPED_TRACE(testing::Message() << "byte " << i << " ^ " << unsigned{mask});
            std::string text = good;
            text[i] = static_cast<char>(text[i] ^ mask);
            const std::string result = outcome(text);
            // Acceptance is allowed because some flips give another valid table: the last 0 of
            // 30000 becomes 1, a lead-out of 30001.
            EXPECT_TRUE(result == test::no_fault || toc_messages.count(result) == 1) << result;
        }
    }
}

TEST(TocValidate, ChecksCountLeadoutOrderAndDigest) {
    const auto toc_with = [](std::uint32_t count, std::uint32_t leadout) {
        CdToc toc;
        toc.track_count = count;
        toc.leadout_lba = leadout;
        // Starts are 100 apart, so 99 tracks end at 9800. The digest keeps its default, which
        // validate accepts. A count of 100 writes tracks[99], so the array must have room for it.
        for (std::uint32_t i = 0; i < count; ++i) toc.tracks[i] = CdToc::Track{i * 100, 4};
        return toc;
    };
    EXPECT_EQ(fault_text([] { CdToc{}.validate(); }), "TOC count/leadout exceeds the supported CD/BCD range");
    EXPECT_NO_THROW(toc_with(99, 449849).validate());
    EXPECT_EQ(fault_text([&] { toc_with(100, 449849).validate(); }),
              "TOC count/leadout exceeds the supported CD/BCD range");
    EXPECT_EQ(fault_text([&] { toc_with(1, 449850).validate(); }),
              "TOC count/leadout exceeds the supported CD/BCD range");
    CdToc late_first = toc_with(1, 10);
    // The first track need not start at 0, and one sector before the lead-out is still in range.
    late_first.tracks[0].lba = 9;
    EXPECT_NO_THROW(late_first.validate());
    CdToc bad_type = toc_with(2, 1000);
    // validate reports a bad type together with order and start, whereas the descriptor reader has
    // a message of its own for it.
    bad_type.tracks[1].type = 2;
    EXPECT_EQ(fault_text([&] { bad_type.validate(); }), "invalid TOC track type, order or INDEX 01 LBA");
    CdToc digest_ok = toc_with(1, 10);
    // Uses both ends of the accepted characters, 0 and f; the g below is the first letter past
    // them.
    digest_ok.image_sha256 = std::string(32, '0') + std::string(32, 'f');
    EXPECT_NO_THROW(digest_ok.validate());
    digest_ok.image_sha256[5] = 'g';
    EXPECT_EQ(fault_text([&] { digest_ok.validate(); }), "invalid TOC source SHA256");
    digest_ok.image_sha256 = "abc";
    EXPECT_EQ(fault_text([&] { digest_ok.validate(); }), "invalid TOC source SHA256");
}

}  // namespace
}  // namespace kov
