// The audio test disc: every stereo frame of an audio sector is derived from
// its LBA and position, so a test can tell from a sample which sector and
// frame it came from.
#include "tests/cd/support/audio_disc.hpp"

namespace kov::test {

std::uint32_t audio_disc_frame(std::uint32_t lba, std::uint32_t frame) {
    // The step of 600 exceeds the 588 frames of a sector, so neighbouring sectors share no left
    // values until the 16-bit word wraps. LBA 110, frame 0 gives 66000, kept as 464, with 65072 on
    // the right.
    const std::uint16_t left = static_cast<std::uint16_t>(lba * 600 + frame);
    const std::uint16_t right = static_cast<std::uint16_t>(0u - left);
    return left | (static_cast<std::uint32_t>(right) << 16);
}

AudioSector AudioDisc::read_audio(std::uint32_t lba) {
    ++audio_reads;
    read_lbas.push_back(lba);
    AudioSector s{};
    for (std::uint32_t f = 0; f < 588; ++f) {
        const std::uint32_t v = audio_disc_frame(lba, f);
        // Stores the word low byte first, so each frame is left low, left high, right low, right
        // high; 588 frames fill 2352 bytes.
        for (std::uint32_t k = 0; k < 4; ++k) s[4 * f + k] = static_cast<std::uint8_t>(v >> (8 * k));
    }
    return s;
}

bool AudioDisc::audio_playable(std::uint32_t lba) const {
    const ProgramPosition p = program_track(lba);
    // The test for a track must come first, because reading an empty optional is undefined.
    return p.track && table_.tracks[*p.track].type == CdToc::audio_type;
}

ProgramPosition AudioDisc::program_track(std::uint32_t lba) const {
    ProgramPosition p;
    p.known = true;
    if (lba >= table_.leadout_lba || gaps.count(lba) != 0) return p;
    // Keeps the last track that starts at or before the LBA. It stops at the first later start, so
    // the table must be in ascending order: with starts 0 and 100, LBA 99 gives track 0 and LBA
    // 100 gives track 1.
    for (std::uint32_t i = 0; i < table_.track_count && table_.tracks[i].lba <= lba; ++i) p.track = i;
    return p;
}

std::optional<SubchannelBlock> AudioDisc::read_subchannel(std::uint32_t lba) {
    // The lookup does not consult with_subchannel, so a stored block is returned even while that
    // flag is false.
    if (auto it = subchannel.find(lba); it != subchannel.end()) return it->second;
    return std::nullopt;
}

std::vector<std::uint8_t> audio_cdb(std::uint8_t opcode, std::uint8_t byte1, std::uint32_t form, std::uint32_t a,
                                        std::uint8_t b, std::uint8_t c) {
    std::vector<std::uint8_t> bytes(10, 0);
    bytes[0] = opcode;
    bytes[1] = byte1;
    if (form == 0) {
        bytes[3] = static_cast<std::uint8_t>(a >> 16);
        bytes[4] = static_cast<std::uint8_t>(a >> 8);
        bytes[5] = static_cast<std::uint8_t>(a);
    } else {
        bytes[2] = static_cast<std::uint8_t>(a);
        bytes[3] = b;
        bytes[4] = c;
    }
    // The form sits in the top two bits: 1 gives 0x40 and 2 gives 0x80.
    bytes[9] = static_cast<std::uint8_t>(form << 6);
    return bytes;
}

SubchannelBlock interleave_q(const std::array<std::uint8_t, 12>& q, std::uint8_t others) {
    SubchannelBlock raw{};
    for (std::uint32_t n = 0; n < 12; ++n) {
        for (std::uint32_t k = 0; k < 8; ++k) {
            const bool bit = (q[n] & (0x80 >> k)) != 0;
            // Each Q bit takes a byte of its own. With q[0] = 0x41 and others = 0xA5, bytes 1 and
            // 7 become 0xE5 and the rest of the first eight stay 0xA5.
            raw[8 * n + k] = static_cast<std::uint8_t>((others & ~0x40) | (bit ? 0x40 : 0));
        }
    }
    return raw;
}

}  // namespace kov::test
