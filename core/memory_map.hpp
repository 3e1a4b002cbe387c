// Physical memory map: 256 banks of 8 KiB, each with a kind, and the memory
// profiles that decide how banks alias storage.
#pragma once

#include <cstdint>

namespace kov {

inline constexpr std::uint32_t bank_bytes = 8192;
inline constexpr std::uint32_t physical_bytes = 2 * 1024 * 1024;  // 21-bit physical space
inline constexpr std::uint32_t bank_count = 256;

inline constexpr std::uint8_t io_bank = 0xFF;
inline constexpr std::uint8_t bram_bank = 0xF7;
inline constexpr std::uint8_t work_ram_bank = 0xF8;
inline constexpr std::uint32_t work_ram_base = 0x1F0000;
inline constexpr std::uint32_t bram_base = 0x1EE000;  // bank F7
inline constexpr std::uint32_t bram_bytes = 2048;

enum class BankKind : std::uint32_t {
    unmapped = 0,
    ram = 1,
    rom = 2,
    io = 3,  // the I/O page, or a side-effecting window such as the Arcade Card ports
    bram = 4,
};

enum class HuCardProfile : std::uint32_t { none = 0, base = 1, sf2 = 2, populous = 3 };
enum class HuCardHeader : std::uint32_t { none = 0, copier512 = 1 };
enum class HuCardEncoding : std::uint32_t { linear = 0, bit_reversed = 1 };
enum class SystemCardProfile : std::uint32_t { none = 0, standard = 1, super = 2 };

inline constexpr std::uint32_t physical_address(std::uint8_t bank, std::uint16_t logical) {
    return std::uint32_t{bank} * bank_bytes + (logical & 0x1FFFu);
}

}  // namespace kov
