// The ISO image reader and the choice of reader by file name.
#include "cd/image_provider.hpp"
#include "cd/sector_provider.hpp"

#include "tests/cd/support/disc_files.hpp"
#include "tests/support/fault_text.hpp"

namespace kov {
namespace {

using test::fault_text;
using test::ScratchDir;

// Sector k of a test image holds k in every 16-bit word, so each read shows
// where it came from.
std::string numbered_sectors(std::uint32_t count) {
    std::string bytes(std::size_t{count} * 2048, '\0');
    for (std::uint32_t k = 0; k < count; ++k) {
        for (std::size_t i = 0; i < 2048; i += 2) {
            // Low byte first: sector 258 is 0x0102, so its bytes alternate between 0x02 at even
            // offsets and 0x01 at odd ones.
            bytes[k * 2048 + i] = static_cast<char>(k & 0xFF);
            bytes[k * 2048 + i + 1] = static_cast<char>(k >> 8);
        }
    }
    return bytes;
}

// Returns the error of a failed read so that its fields can be checked. Only SectorReadError is
// caught; an exception of another type passes through to the caller.
SectorReadError read_error(SectorProvider& disc, std::uint32_t lba) {
    try {
        disc.read(lba);
    } catch (const SectorReadError& error) {
        return error;
    }
    // ADD_FAILURE marks the test as failed but does not leave the function, so a placeholder error
    // is still returned below.
    ADD_FAILURE() << "no sector read error at " << lba;
    return SectorReadError(SectorReadReason::outside_disc, 0, "");
}

TEST(IsoReader, BuildsOneDataTrackFromTheSize) {
    ScratchDir dir;
    test::write_file(dir / "one.iso", numbered_sectors(1));
    const auto one = open_sector_provider((dir / "one.iso").string(), "");
    EXPECT_EQ(one->toc().track_count, 1u);
    // The single track starts at LBA 0, and the leadout equals the number of sectors, here 1.
    EXPECT_EQ(one->toc().tracks[0], (CdToc::Track{0, CdToc::data_type}));
    EXPECT_EQ(one->toc().leadout_lba, 1u);
    EXPECT_EQ(one->toc().image_sha256, test::sha256sum(dir / "one.iso"));

    // 921290752 / 2048 = 449849, the largest sector count accepted.
    test::write_sparse(dir / "largest.iso", 921290752ULL);
    EXPECT_EQ(open_sector_provider((dir / "largest.iso").string(), "")->toc().leadout_lba, 449849u);
}

TEST(IsoReader, RefusesIncompleteOrOversizedImages) {
    ScratchDir dir;
    // In turn: an empty file, one byte short of two sectors, one byte more than one sector, and
    // 449850 whole sectors, which is one above the limit.
    for (const std::uint64_t size : {0ULL, 4095ULL, 2049ULL, 921292800ULL}) {
        SCOPED_TRACE(size);
        test::write_sparse(dir / "bad.iso", size);
        EXPECT_EQ(fault_text([&] { open_sector_provider((dir / "bad.iso").string(), ""); }),
                  "ISO requires bounded complete 2048-byte sectors");
    }
}

TEST(IsoReader, ChoosesTheReaderByExtension) {
    ScratchDir dir;
    for (const char* name : {"a.iso", "b.ISO", "c.IsO"}) {
        SCOPED_TRACE(name);
        test::write_file(dir / name, numbered_sectors(2));
        EXPECT_EQ(open_sector_provider((dir / name).string(), "")->toc().leadout_lba, 2u);
    }
    // These files hold the same valid sectors as those above, so the refusal comes from the name
    // alone. In "e.iso.bin" the last extension counts.
    for (const char* name : {"d.bin", "noextension", "e.iso.bin"}) {
        SCOPED_TRACE(name);
        test::write_file(dir / name, numbered_sectors(2));
        EXPECT_EQ(fault_text([&] { open_sector_provider((dir / name).string(), ""); }),
                  "Sector provider accepts ISO or CHD images only");
    }
    // A sheet that does not exist fails in the CUE reader, not here.
    EXPECT_EQ(fault_text([&] { open_sector_provider((dir / "missing.CUE").string(), ""); }),
              "Cannot resolve CUE source path");
    // The name is enough to choose the ISO reader; the missing file is only noticed afterwards.
    EXPECT_EQ(fault_text([&] { open_sector_provider((dir / "missing.iso").string(), ""); }),
              "Sector image must be a regular file");
}

TEST(IsoReader, ReadsSectorsAndRefusesWhatAnIsoCannotHold) {
    ScratchDir dir;
    test::write_file(dir / "disc.iso", numbered_sectors(300));
    const auto disc = open_sector_provider((dir / "disc.iso").string(), "");
    // Sectors 258 and 299 have a non-zero high byte, so a reader that used only the low 8 bits of
    // the LBA would return the wrong sector. For 299 the first byte is 43 and the last is 1.
    for (const std::uint32_t lba : {0u, 1u, 258u, 299u}) {
        SCOPED_TRACE(lba);
        const DataSector sector = disc->read(lba);
        EXPECT_EQ(sector[0], lba & 0xFF);
        EXPECT_EQ(sector[2047], lba >> 8);
    }
    // 300 is the first LBA past the end. The largest 32-bit value shows that the range check does
    // not wrap round, and the error must name the LBA that was asked for.
    for (const std::uint32_t lba : {300u, 0xFFFFFFFFu}) {
        const SectorReadError error = read_error(*disc, lba);
        EXPECT_EQ(error.reason, SectorReadReason::outside_disc);
        EXPECT_EQ(error.lba, lba);
        EXPECT_STREQ(error.what(), "Sector LBA outside ISO");
    }
    EXPECT_EQ(fault_text([&] { disc->read_audio(0); }), "ISO data sectors cannot be read as audio");
    EXPECT_FALSE(disc->audio_playable(0));
    // Tracks are counted from 0. Past the end the position is still known, but it names no track.
    EXPECT_EQ(disc->program_track(299), (ProgramPosition{true, 0u}));
    EXPECT_EQ(disc->program_track(300), (ProgramPosition{true, std::nullopt}));
    EXPECT_FALSE(disc->has_subchannel());
    EXPECT_FALSE(disc->read_subchannel(0).has_value());
}

TEST(IsoReader, AChangedImageFaultsEveryOperationButToc) {
    ScratchDir dir;
    const auto image = dir / "disc.iso";
    test::write_file(image, numbered_sectors(4));
    const auto disc = open_sector_provider(image.string(), "");
    // Only the time moves and the bytes stay as they were; that is already enough to make the open
    // image unusable.
    test::shift_mtime(image, 7);
    const std::string changed = "Sector image changed after identity verification";
    EXPECT_EQ(fault_text([&] { disc->read(0); }), changed);
    // The change replaces the sector error a read past the end would give.
    EXPECT_EQ(fault_text([&] { disc->read(4); }), changed);
    EXPECT_EQ(fault_text([&] { disc->read_audio(0); }), changed);
    // On an unchanged ISO this query and has_subchannel simply answer false, yet they too must
    // check the file first.
    EXPECT_EQ(fault_text([&] { disc->audio_playable(0); }), changed);
    EXPECT_EQ(fault_text([&] { disc->program_track(0); }), changed);
    EXPECT_EQ(fault_text([&] { disc->has_subchannel(); }), changed);
    EXPECT_EQ(fault_text([&] { disc->read_subchannel(0); }), changed);
    // The table still answers with the 4 sectors counted at opening.
    EXPECT_EQ(disc->toc().leadout_lba, 4u);

    // A new file of five sectors does not revive the old provider: it stays tied to the image it
    // was opened on.
    test::write_file(image, numbered_sectors(5));
    EXPECT_EQ(fault_text([&] { disc->read(0); }), changed);
}

}  // namespace
}  // namespace kov
