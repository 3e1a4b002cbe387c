// HuCard ROM files: decoding (copier header, bit-reversed dumps), the size
// rule of each board profile and the bank map through which physical ROM
// banks 00-7F reach the ROM. Installing a profile is a bus operation.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "core/memory_map.hpp"

namespace kov {

inline constexpr std::uint32_t hucard_max_base_bytes = 0x100000;  // 1 MiB: banks 00-7F
inline constexpr std::uint32_t hucard_sf2_bytes = 0x280000;       // 2.5 MiB behind the mapper
inline constexpr std::uint32_t hucard_populous_bytes = 0x80000;   // 512 KiB
inline constexpr std::uint32_t hucard_copier_header_bytes = 512;
inline constexpr std::uint32_t hucard_map_entries = 128;  // physical banks 00-7F

// The SF2 board shows its ROM's first 512 KiB in banks 00-3F and, in banks
// 40-7F (the window), the block its mapper latch selects: the latch keeps
// four bits, and the low two choose one of the four blocks after the first.
inline constexpr std::uint32_t hucard_sf2_block_bytes = 0x80000;
inline constexpr std::uint32_t hucard_sf2_window_base = 0x080000;
inline constexpr std::uint8_t hucard_sf2_latch_mask = 0x0F;
// Offset in the ROM of the block the window shows under `latch`.
constexpr std::uint32_t hucard_sf2_window_block(std::uint8_t latch) {
    return hucard_sf2_block_bytes + (latch & 3u) * hucard_sf2_block_bytes;
}

using HuCardBankMap = std::array<std::uint8_t, hucard_map_entries>;

struct DecodedHuCard {
    std::vector<std::uint8_t> bytes;   // the decoded ROM
    std::uint32_t header_bytes = 0;    // 512 for a copier header, else 0
    bool bit_reversed = false;
};

// Returns when `size` decoded bytes suit the profile, else faults.
void validate_hucard_size(std::uint64_t size, HuCardProfile profile);
// Entry b is the 8 KiB ROM bank that physical bank b shows.
HuCardBankMap hucard_bank_map(std::uint64_t size, HuCardProfile profile);
DecodedHuCard decode_hucard(std::span<const std::uint8_t> file, HuCardHeader header, HuCardEncoding encoding,
                            HuCardProfile profile);

}  // namespace kov
