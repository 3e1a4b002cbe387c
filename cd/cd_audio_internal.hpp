// Pieces shared by the CD audio commands and events: the address a command
// names, the program track a disc reader reports for an LBA (checked against
// the drive's TOC), the sector clock, the subchannel Q reply, and
// minute/second/frame in BCD.
#pragma once

#include <array>
#include <cstdint>

#include "cd/cd_control.hpp"
#include "cd/disc_geometry.hpp"

namespace kov::detail {

inline std::uint8_t cd_bcd(std::uint32_t n) { return static_cast<std::uint8_t>(n + 6 * (n / 10)); }

// Minute, second and frame of `frames` in BCD, into out[0..2].
inline void cd_put_msf(std::uint8_t* out, std::uint32_t frames) {
    out[0] = cd_bcd(frames / frames_per_minute);
    out[1] = cd_bcd((frames / frames_per_second) % seconds_per_minute);
    out[2] = cd_bcd(frames % frames_per_second);
}

// The LBA that bytes 2-5 of an audio command name in the form byte 9 selects.
// Track 0 here means LBA 0, unlike READ TOC, which reads track 0 as track 1.
std::uint32_t audio_lba(const CdToc& toc, const std::array<std::uint8_t, Scsi::command_bytes>& command);

// The reader's view of where `lba` lies, refused when it contradicts the TOC.
// Unknown without a reader.
ProgramPosition program_location(const CdToc& toc, SectorProvider* reader, std::uint32_t lba);

// Starts the sector period that begins at `t`.
void next_sector(CdAudio& audio, std::uint64_t t);

// The 10-byte $DD reply under the drive's subchannel profile.
void subq_reply(const CdControl& drive, std::uint8_t* out);

}  // namespace kov::detail
