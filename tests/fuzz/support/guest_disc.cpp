/*
 * Writes a small data-and-audio disc into the scratch directory and opens it as a sector provider
 * that later callers share. A second provider wraps that same reader: sector, track and table
 * queries pass straight through, while raw subchannel is computed on demand from the LBA and the
 * table of contents. Each computed block starts as twelve Q bytes, is sealed with a checksum and
 * is then spread over 96 raw bytes. Asking for the wrapped disc first also builds the plain one.
 */
#include "tests/fuzz/support/guest_disc.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "tests/fuzz/support/fuzz_support.hpp"

namespace kov::fuzz {

namespace {

using Q = std::array<std::uint8_t, 12>;

// Two decimal digits in one byte, so 59 gives 5 * 16 + 9 = 0x59. Right only for 0 to 99.
std::uint8_t bcd(std::uint32_t n) { return static_cast<std::uint8_t>(n / 10 * 16 + n % 10); }

// CRC-16/XMODEM of the first ten bytes, one message bit at a time; the disc
// stores it inverted, high byte first.
void seal(Q& q) {
    std::uint32_t crc = 0;
    for (std::uint32_t bit = 0; bit < 80; ++bit) {
        const std::uint32_t in = (q[bit / 8] >> (7 - bit % 8)) & 1;
        const std::uint32_t out = (crc >> 15) & 1;
        crc = ((crc << 1) & 0xFFFF) ^ ((in ^ out) != 0 ? 0x1021 : 0);
    }
    q[10] = static_cast<std::uint8_t>(~crc >> 8);
    q[11] = static_cast<std::uint8_t>(~crc);
}

class CapturedDisc final : public SectorProvider {
public:
    explicit CapturedDisc(std::shared_ptr<SectorProvider> disc) : disc_(std::move(disc)) {}

    DataSector read(std::uint32_t lba) override { return disc_->read(lba); }
    AudioSector read_audio(std::uint32_t lba) override { return disc_->read_audio(lba); }
    bool audio_playable(std::uint32_t lba) const override { return disc_->audio_playable(lba); }
    ProgramPosition program_track(std::uint32_t lba) const override { return disc_->program_track(lba); }
    bool has_subchannel() const override { return true; }
    const CdToc& toc() const override { return disc_->toc(); }

    std::optional<SubchannelBlock> read_subchannel(std::uint32_t lba) override {
        const CdToc& table = toc();
        // Tested before the LBA pattern below, so the last sector throws whatever its remainder by
        // four.
        if (lba + 1 == table.leadout_lba) {
            throw SectorReadError(SectorReadReason::invalid_raw_header, lba, "unreadable subchannel");
        }
        if (lba % 4 == 3) return std::nullopt;
        Q q{};
        const ProgramPosition position = program_track(lba);
        const std::uint32_t track = position.track ? *position.track : 0;
        // The min keeps an LBA before the track's start at relative time zero; a plain unsigned
        // subtraction would wrap.
        const std::uint32_t relative = lba - std::min(lba, table.tracks[track].lba);
        // Absolute time starts two seconds (150 frames) before LBA 0: LBA 166 gives 316, which is
        // 00:04:16.
        const std::uint32_t absolute = lba + 150;
        q[0] = static_cast<std::uint8_t>(table.tracks[track].type << 4 | (lba % 4 == 1 ? 2 : 1));
        q[1] = bcd(track + 1);
        q[2] = 1;
        q[3] = bcd(relative / 4500);
        q[4] = bcd(relative / 75 % 60);
        q[5] = bcd(relative % 75);
        q[7] = bcd(absolute / 4500);
        q[8] = bcd(absolute / 75 % 60);
        q[9] = bcd(absolute % 75);
        seal(q);
        // Flipped after sealing, so the checksum fails while the position fields stay right.
        if (lba % 4 == 2) q[11] ^= 1;
        // Q is bit 6 of each raw byte, most significant bit first; the other
        // channels carry a pattern.
        SubchannelBlock raw{};
        for (std::uint32_t n = 0; n < 96; ++n) {
            const bool bit = (q[n / 8] >> (7 - n % 8)) & 1;
            // The 0xBF mask clears bit 6 of the pattern, so only Q can set it: n = 3 gives 0x2F,
            // or 0x6F with the Q bit.
            raw[n] = static_cast<std::uint8_t>((n * 37 & 0xBF) | (bit ? 0x40 : 0));
        }
        return raw;
    }

private:
    std::shared_ptr<SectorProvider> disc_;
};

}  // namespace

std::shared_ptr<SectorProvider> guest_disc() {
    static const std::shared_ptr<SectorProvider> reader = [] {
        const auto directory = scratch() / "guest-disc";
        std::filesystem::create_directories(directory);
        std::vector<std::uint8_t> data(16 * 2048);
        // i * 5 repeats every 256 bytes, so the sector number is added to make the sectors differ.
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 5 + (i >> 11));
        std::vector<std::uint8_t> audio(40 * 2352);
        for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<std::uint8_t>((i & 2) ? i >> 3 : ~i);
        write_file(directory / "data.bin", data);
        write_file(directory / "audio.bin", audio);
        write_file(directory / "disc.cue",
                   "FILE \"data.bin\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n"
                   "FILE \"audio.bin\" BINARY\n  TRACK 02 AUDIO\n    PREGAP 00:02:00\n"
                   "    INDEX 01 00:00:00\n");
        return open_sector_provider((directory / "disc.cue").string(), "");
    }();
    return reader;
}

std::shared_ptr<SectorProvider> guest_disc_with_subchannel() {
    static const std::shared_ptr<SectorProvider> reader = std::make_shared<CapturedDisc>(guest_disc());
    return reader;
}

}  // namespace kov::fuzz
