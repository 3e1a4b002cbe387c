// The CUE grammar and track layout on any text that passes the reader's byte
// checks, against a fixed directory of component files (whole and partial
// sectors, an empty file, a subdirectory, a directory named like a file, and
// links inside and out). A refusal is a plain kov::Fault; an accepted sheet
// lays its tracks out in increasing, non-overlapping order inside their
// files, within the CD's range, and every file it names lies in the sheet's
// directory.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cd/cue_sheet.hpp"
#include "platform/fault.hpp"
#include "tests/fuzz/support/fuzz_support.hpp"

namespace {

using namespace kov;
namespace fs = std::filesystem;

struct Fixture {
    fs::path directory;
    fs::path sheet;

    Fixture() {
        directory = fuzz::scratch() / "sheet";
        fs::create_directories(directory / "sub");
        fs::create_directories(directory / "dir.bin");
        const auto sectors = [](std::size_t count, std::size_t width) {
            return std::vector<std::uint8_t>(count * width, 0x11);
        };
        fuzz::write_file(directory / "a.bin", sectors(10, 2352));
        fuzz::write_file(directory / "b.bin", sectors(4, 2048));
        fuzz::write_file(directory / "c.bin", sectors(1, 2353));
        fuzz::write_file(directory / "d.bin", sectors(8, 2352));
        fuzz::write_file(directory / "e.bin", sectors(0, 1));
        fuzz::write_file(directory / "sub" / "f.bin", sectors(3, 2352));
        fuzz::write_file(fuzz::scratch() / "outside.bin", sectors(2, 2352));
        fs::create_symlink(fuzz::scratch() / "outside.bin", directory / "out.bin");
        fs::create_symlink(directory / "a.bin", directory / "in.bin");
        sheet = directory / "sheet.cue";
        fuzz::write_file(sheet, "REM the sheet itself\n");
        directory = fs::canonical(directory);
        sheet = fs::canonical(sheet);
    }
};

// The reader lets only TAB, LF, CR and bytes from 0x20 up, except DEL, reach
// the grammar (and checks UTF-8, which the grammar does not rely on).
bool checked_text(std::span<const std::uint8_t> bytes) {
    for (const std::uint8_t b : bytes) {
        if (b == 0x7F || (b < 0x20 && b != '\t' && b != '\n' && b != '\r')) return false;
    }
    return !(bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF);
}

void check_layout(const detail::cue::Sheet& sheet, const Fixture& fixture) {
    const CdToc& toc = sheet.toc;
    toc.validate();
    fuzz::require(!sheet.sources.empty() && sheet.tracks.size() == toc.track_count, "track count mismatch");
    for (const auto& source : sheet.sources) {
        fuzz::require(source.canonical_path != fixture.sheet, "the sheet names itself");
        const auto relative = source.canonical_path.lexically_relative(fixture.directory);
        fuzz::require(!relative.empty() && !relative.is_absolute() && *relative.begin() != "..",
                      "a component outside the sheet's directory");
        fuzz::require(source.sector_bytes == 2048 || source.sector_bytes == 2352, "a file without a sector width");
        fuzz::require(source.file_stamp.size > 0 && source.file_stamp.size % source.sector_bytes == 0,
                      "a file without whole sectors");
    }
    std::uint64_t end = 0;  // first LBA after the previous track and its postgap
    for (std::size_t k = 0; k < sheet.tracks.size(); ++k) {
        const auto& track = sheet.tracks[k];
        fuzz::require(track.source < sheet.sources.size(), "a track without its file");
        const auto& source = sheet.sources[track.source];
        fuzz::require(track.has_index01 && track.frames >= 1, "an empty track");
        fuzz::require(std::uint64_t{track.index01} + track.frames <= source.file_stamp.size / source.sector_bytes,
                      "a track reaches past its file");
        const std::uint64_t stored = track.stored_pregap();
        fuzz::require(stored <= track.index01, "a stored pregap before the file");
        fuzz::require(std::uint64_t{track.start} >= end + track.pregap + stored, "tracks overlap");
        fuzz::require(toc.tracks[k].lba == track.start, "the TOC start differs from the layout");
        fuzz::require(toc.tracks[k].type == (track.audio ? CdToc::audio_type : CdToc::data_type), "wrong track type");
        end = std::uint64_t{track.start} + track.frames + track.postgap;
    }
    fuzz::require(toc.leadout_lba == end && end <= CdToc::max_leadout_lba, "the leadout differs from the layout");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Fixture fixture;
    const std::span<const std::uint8_t> bytes(data, size);
    if (!checked_text(bytes)) return -1;
    detail::cue::Sheet sheet;
    if (!fuzz::accepted<Fault>(
            [&] { sheet = detail::cue::parse(fuzz::text_of(bytes), fixture.sheet, fixture.directory); })) {
        return 0;
    }
    check_layout(sheet, fixture);
    return 0;
}
