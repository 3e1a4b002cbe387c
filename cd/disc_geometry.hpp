// The fixed layout of a compact disc as the drive addresses it: the sizes of
// a sector and its parts, and the minute:second:frame time axis, on which a
// frame is one sector.
#pragma once

#include <algorithm>
#include <cstdint>

namespace kov {

// A whole sector as the disc stores it: a MODE1 sector's sync, header, user
// data and error correction, or 588 stereo frames of 16-bit audio.
inline constexpr std::uint32_t raw_sector_bytes = 2352;
// The user data of a MODE1 sector, all the drive hands the host.
inline constexpr std::uint32_t data_sector_bytes = 2048;
// A raw MODE1 sector opens with 12 bytes of sync (00, ten FF, 00), 3 of
// address and the mode byte; its user data follows.
inline constexpr std::uint32_t mode1_user_data_offset = 16;

// Whether a raw sector opens with the sync pattern and mode 1.
inline bool mode1_header(const std::uint8_t* sector) {
    if (sector[0] != 0x00 || sector[11] != 0x00 || sector[15] != 0x01) return false;
    return std::all_of(sector + 1, sector + 11, [](std::uint8_t b) { return b == 0xFF; });
}

// The P-W subchannel beside each sector: one byte per symbol.
inline constexpr std::uint32_t subchannel_bytes = 96;

// The disc turns past 75 sectors a second at single speed.
inline constexpr std::uint32_t frames_per_second = 75;
inline constexpr std::uint32_t seconds_per_minute = 60;
inline constexpr std::uint32_t frames_per_minute = seconds_per_minute * frames_per_second;

inline constexpr std::uint32_t msf_frames(std::uint32_t minute, std::uint32_t second, std::uint32_t frame) {
    return minute * frames_per_minute + second * frames_per_second + frame;
}

// LBA 0 lies at 00:02:00: the first track's two-second pregap comes first
// on the time axis.
inline constexpr std::uint32_t lead_in_frames = msf_frames(0, 2, 0);
// 99:59:74, the last address two BCD digits of minutes can name, as an LBA.
inline constexpr std::uint32_t last_msf_lba = msf_frames(99, 59, 74) - lead_in_frames;

}  // namespace kov
