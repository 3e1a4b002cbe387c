// The "KOV_TOC" descriptor reader on any bytes: a refusal is a kov::Fault
// with one of the reader's messages; an accepted descriptor is a valid table
// that, written again in the conventional layout, reads back the same.
#include <cstdint>
#include <span>
#include <string>

#include "cd/toc.hpp"
#include "platform/fault.hpp"
#include "tests/fuzz/support/fuzz_support.hpp"

namespace {

using namespace kov;

const fuzz::Refusal refusal{{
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
}};

// One field to a line, with tracks numbered from one although the array counts from zero: entry 0
// at LBA 0 with type 4 becomes "track 1 0 4".
std::string conventional(const CdToc& toc) {
    std::string text = "KOV_TOC 1\nimage_sha256 " + toc.image_sha256 + "\nleadout_lba " +
                       std::to_string(toc.leadout_lba) + "\n";
    for (std::uint32_t i = 0; i < toc.track_count; ++i) {
        text += "track " + std::to_string(i + 1) + " " + std::to_string(toc.tracks[i].lba) + " " +
                std::to_string(toc.tracks[i].type) + "\n";
    }
    return text;
}

}  // namespace

// The reader takes a path, so the bytes go through a scratch file that each input overwrites.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto path = fuzz::scratch() / "disc.toc";
    fuzz::write_file(path, std::span(data, size));
    CdToc toc;
    // A listed refusal ends the input here; the checks below need a table that was filled.
    if (!fuzz::accepted<Fault>([&] { toc = read_toc(path.string()); }, refusal)) return 0;

    fuzz::require(size >= 1 && size <= 8192, "a descriptor outside 1..8192 bytes was accepted");
    fuzz::require(toc.image_sha256.size() == 64, "an accepted descriptor has no 64-character digest");
    // Called outside the accepted wrapper, as is the second read below, so a fault from either is
    // not taken for an ordinary refusal of the input.
    toc.validate();
    const auto again = fuzz::scratch() / "again.toc";
    fuzz::write_file(again, conventional(toc));
    // Compares the tables and not the texts, since an accepted descriptor may be laid out
    // differently from the rewritten one.
    if (!(read_toc(again.string()) == toc)) fuzz::finding("the conventional layout reads back differently");
    return 0;
}
