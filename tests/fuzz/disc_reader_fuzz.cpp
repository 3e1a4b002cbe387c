// CUE sheets and ISO images opened through open_sector_provider over files
// this target writes: a CUE sheet from the input's text with up to three
// component files whose sector layout and size the input chooses, or an ISO
// image of a chosen size under one of several names. A refused disc is a
// plain kov::Fault; an opened one answers every operation consistently.
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "cd/sector_provider.hpp"
#include "platform/fault.hpp"
#include "tests/fuzz/support/disc_probe.hpp"
#include "tests/fuzz/support/fuzz_support.hpp"

namespace {

using namespace kov;

constexpr std::array<const char*, 3> component_names = {"a.bin", "b.bin", "c.bin"};
constexpr std::array<const char*, 6> iso_names = {"disc.iso", "DISC.ISO", "disc.IsO", "disc.bin", "disc",
                                                  "disc.iso.chd"};

// Component `file`: `count` sectors of 2048 bytes (kind 0), of CD audio
// (1), of raw MODE1 with sync and header (2), the same with a mode byte 2 in
// sector 1 (3), or `count` bytes that are no whole sector (4); any other kind
// leaves the file out.
std::vector<std::uint8_t> component(std::uint32_t file, std::uint8_t kind, std::uint32_t count) {
    const std::uint32_t width = kind == 0 ? 2048 : kind <= 3 ? 2352 : 1;
    std::vector<std::uint8_t> bytes(std::size_t{count} * width);
    for (std::uint32_t k = 0; k < count; ++k) {
        std::uint8_t* sector = bytes.data() + std::size_t{k} * width;
        std::fill(sector, sector + width, static_cast<std::uint8_t>(k * 7 + file + 1));
        if (kind == 2 || kind == 3) {
            sector[0] = 0x00;
            std::fill(sector + 1, sector + 11, 0xFF);
            sector[11] = 0x00;
            sector[15] = kind == 3 && k == 1 ? 0x02 : 0x01;
        }
    }
    return bytes;
}

std::filesystem::path fresh_directory() {
    const auto directory = fuzz::scratch() / "disc";
    std::filesystem::remove_all(directory);
    std::filesystem::create_directory(directory);
    return directory;
}

void open_and_probe(const std::string& disc) {
    std::shared_ptr<SectorProvider> reader;
    if (!fuzz::accepted<Fault>([&] { reader = open_sector_provider(disc, ""); })) return;
    fuzz::require(reader != nullptr, "an opened disc without a reader");
    fuzz::probe_disc(*reader, disc, {});
}

void cue_disc(std::span<const std::uint8_t> input, bool upper_case) {
    if (input.size() < 6) return;
    const auto directory = fresh_directory();
    for (std::uint32_t file = 0; file < component_names.size(); ++file) {
        const std::uint8_t kind = input[2 * file];
        if (kind > 4) continue;
        fuzz::write_file(directory / component_names[file], component(file, kind, input[2 * file + 1] % 65));
    }
    const auto sheet = directory / (upper_case ? "SHEET.CUE" : "sheet.cue");
    fuzz::write_file(sheet, input.subspan(6));
    open_and_probe(sheet.string());
}

void iso_disc(std::span<const std::uint8_t> input) {
    if (input.size() < 4) return;
    const auto directory = fresh_directory();
    const std::size_t sectors = ((std::size_t{input[1]} << 8) | input[2]) % 300;
    const std::size_t bytes = sectors * 2048 + input[3];
    const auto pattern = input.subspan(4);
    std::vector<std::uint8_t> image(bytes);
    for (std::size_t i = 0; i < bytes; ++i) {
        image[i] = pattern.empty() ? static_cast<std::uint8_t>(i / 2048) : pattern[i % pattern.size()];
    }
    const auto disc = directory / iso_names[input[0] % iso_names.size()];
    fuzz::write_file(disc, image);
    open_and_probe(disc.string());

    std::shared_ptr<SectorProvider> reader;
    if (!fuzz::accepted<Fault>([&] { reader = open_sector_provider(disc.string(), ""); })) return;
    for (std::uint32_t lba = 0; lba < 3 && lba < reader->toc().leadout_lba; ++lba) {
        const DataSector sector = reader->read(lba);
        fuzz::require(std::equal(sector.begin(), sector.end(), image.begin() + std::ptrdiff_t{lba} * 2048),
                      "an ISO sector differs from the image");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return -1;
    const std::span<const std::uint8_t> input(data + 1, size - 1);
    switch (data[0] % 3) {
    case 0: cue_disc(input, false); break;
    case 1: cue_disc(input, true); break;
    default: iso_disc(input); break;
    }
    return 0;
}
