// CHD version 5 images read through the stand-in libchdr: the input gives
// the hunk size, the logical frame count and the metadata chain (tag and
// text of each entry), and may then patch any of the first 64 KiB of the
// written image (header fields, chain offsets, entry lengths). A refused
// image is a plain kov::Fault; an opened one answers every operation
// consistently, and every open of the image in libchdr is closed again,
// whether the reader was built or refused.
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "cd/sector_provider.hpp"
#include "platform/dynamic_library.hpp"
#include "platform/fault.hpp"
#include "tests/cd/support/chd_writer.hpp"
#include "tests/fuzz/support/disc_probe.hpp"
#include "tests/fuzz/support/fuzz_support.hpp"

namespace {

using namespace kov;

constexpr std::uint32_t frame_bytes = 2448;
constexpr std::array<const char*, 6> tags = {"CHT2", "CHTR", "CHCD", "CHGT", "CHGD", "XTRA"};
const std::string libchdr = std::string(KOV_FAKE_CHDR_DIR) + "/libfake_chdr.so";

// The stand-in's call counters. Holding the library loaded here keeps them
// counting across the readers that load and unload it.
struct Counters {
    DynamicLibrary library = DynamicLibrary::open(libchdr);
    int open_images() const { return *static_cast<const int*>(library.symbol("fake_chdr_open_handles")); }
};

// Two frames in three start with a MODE1 sync and header, so that raw data
// tracks deliver some sectors and refuse others.
void fill_frame(std::uint32_t f, std::uint8_t* bytes) {
    for (std::uint32_t i = 0; i < frame_bytes; ++i) bytes[i] = static_cast<std::uint8_t>(f * 13 + i * 7);
    if (f % 3 != 2) {
        bytes[0] = 0x00;
        std::fill(bytes + 1, bytes + 11, 0xFF);
        bytes[11] = 0x00;
        bytes[15] = 0x01;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return -1;
    const std::uint32_t hunk_bytes = frame_bytes * (data[0] % 8 + 1);
    const std::uint32_t frames = data[1];
    const std::size_t patches = data[2] % 16;
    std::size_t at = 3;
    if (size < at + patches * 3) return -1;
    const std::span<const std::uint8_t> patch_bytes(data + at, patches * 3);
    at += patches * 3;

    std::vector<std::pair<std::string, std::string>> metadata;
    while (at + 2 <= size) {
        const char* tag = tags[data[at] % tags.size()];
        const std::size_t length = std::min<std::size_t>(data[at + 1], size - at - 2);
        metadata.emplace_back(tag, std::string(reinterpret_cast<const char*>(data + at + 2), length));
        at += 2 + length;
    }

    test::ChdFile chd = test::build_chd(hunk_bytes, frames, metadata, fill_frame);
    for (std::size_t p = 0; p < patches; ++p) {
        const std::size_t offset = (std::size_t{patch_bytes[3 * p]} << 8 | patch_bytes[3 * p + 1]) % chd.bytes.size();
        chd.bytes[offset] = patch_bytes[3 * p + 2];
    }
    const auto disc = fuzz::scratch() / "disc.chd";
    fuzz::write_file(disc, chd.bytes);

    static const Counters counters;
    const int open_before = counters.open_images();
    std::shared_ptr<SectorProvider> reader;
    if (fuzz::accepted<Fault>([&] { reader = open_sector_provider(disc.string(), libchdr); })) {
        fuzz::probe_disc(*reader, disc.string(),
                         {{"libchdr sector hunk decode failed", "libchdr audio hunk decode failed",
                           "libchdr subchannel hunk decode failed",
                           "Cooked CHD RW subchannels are unsupported; original RW_RAW P-W is required"}});
        reader.reset();
    }
    fuzz::require(counters.open_images() == open_before, "an image opened in libchdr was not closed");
    return 0;
}
