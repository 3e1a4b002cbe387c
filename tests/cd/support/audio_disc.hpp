// Test helpers for CD audio: an in-memory disc whose audio sectors hold a
// known pattern, with gaps, counted audio reads and optional raw subchannel;
// audio command bytes in the three address forms; and the interleaving of a
// Q block into raw P-W subchannel bytes.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "cd/cd_control.hpp"
#include "tests/cd/support/cd_drive.hpp"

namespace kov::test {

// Stereo frame `frame` of audio sector `lba` on an AudioDisc: left = lba * 600
// + frame, right = the left value negated, as 16-bit words (left low).
std::uint32_t audio_disc_frame(std::uint32_t lba, std::uint32_t frame);

class AudioDisc final : public SectorProvider {
public:
    explicit AudioDisc(CdToc table) : table_(std::move(table)) {}

    DataSector read(std::uint32_t) override { return DataSector{}; }
    AudioSector read_audio(std::uint32_t lba) override;
    // Program areas of audio tracks, gaps excepted.
    bool audio_playable(std::uint32_t lba) const override;
    // Known everywhere; no track in a gap or past the leadout.
    ProgramPosition program_track(std::uint32_t lba) const override;
    bool has_subchannel() const override { return with_subchannel; }
    std::optional<SubchannelBlock> read_subchannel(std::uint32_t lba) override;
    const CdToc& toc() const override { return table_; }

    std::set<std::uint32_t> gaps;                     // LBAs that lie between tracks
    std::map<std::uint32_t, SubchannelBlock> subchannel;  // raw P-W bytes by LBA
    bool with_subchannel = false;
    std::uint32_t audio_reads = 0;
    std::vector<std::uint32_t> read_lbas;  // every read_audio, in order

private:
    CdToc table_;
};

// A 10-byte audio command. `form` 0: LBA in bytes 3-5; 1: minute, second and
// frame (as given, BCD) in bytes 2-4; 2: track (as given, BCD) in byte 2.
std::vector<std::uint8_t> audio_cdb(std::uint8_t opcode, std::uint8_t byte1, std::uint32_t form,
                                        std::uint32_t a, std::uint8_t b = 0, std::uint8_t c = 0);

// Q in bit 6 of each byte, most significant bit first; the other channels'
// bits are filled with `others` (Q's bit masked off).
SubchannelBlock interleave_q(const std::array<std::uint8_t, 12>& q, std::uint8_t others = 0xA5);

// A Host with CD audio attached.
struct AudioHost : Host {
    explicit AudioHost(std::shared_ptr<SectorProvider> disc) : Host(std::move(disc)) { cd.audio_enabled = true; }
    // Selects and sends the command; it has run when this returns.
    void issue(const std::vector<std::uint8_t>& bytes) {
        select();
        send(bytes);
    }
};

}  // namespace kov::test
