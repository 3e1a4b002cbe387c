// Physical memory map: 256 banks of 8 KiB, each with a kind, and the memory
// profiles that decide how banks alias storage.
#pragma once

#include <array>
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

// Whether a stored value is one of the enumeration's values (a value read
// from outside the program may be any number of its width).
constexpr bool known(BankKind kind) {
    return static_cast<std::uint32_t>(kind) <= static_cast<std::uint32_t>(BankKind::bram);
}
constexpr bool known(HuCardProfile profile) {
    return static_cast<std::uint32_t>(profile) <= static_cast<std::uint32_t>(HuCardProfile::populous);
}
constexpr bool known(SystemCardProfile profile) {
    return static_cast<std::uint32_t>(profile) <= static_cast<std::uint32_t>(SystemCardProfile::super);
}

// The 21-bit physical address: the bank in the top 8 bits, the low 13 bits
// of the address (logical or physical) as the offset within it. The one
// place that forms a physical address or takes one apart.
inline constexpr std::uint32_t physical_address(std::uint8_t bank, std::uint32_t address) {
    return std::uint32_t{bank} * bank_bytes + (address & (bank_bytes - 1));
}
inline constexpr std::uint8_t bank_of(std::uint32_t physical) {
    return static_cast<std::uint8_t>(physical / bank_bytes);
}

// The raw physical address the eight mapping registers give `logical`: each
// register maps one 8 KiB eighth of the logical space. Never folded by a
// memory profile.
inline constexpr std::uint32_t mapped_address(const std::array<std::uint8_t, 8>& mpr, std::uint16_t logical) {
    return physical_address(mpr[logical / bank_bytes], logical);
}

// A range of offsets within a bank, both ends included.
struct IoRange {
    std::uint32_t first;
    std::uint32_t last;

    constexpr bool contains(std::uint32_t offset) const { return offset >= first && offset <= last; }
};

// The I/O page (bank FF while its kind is io) by offset: where each device
// answers. Reads and writes decode with this one table.
namespace io_page {
inline constexpr IoRange vdc{0x0000, 0x03FF};
inline constexpr IoRange vce{0x0400, 0x07FF};
inline constexpr IoRange psg{0x0800, 0x0BFF};
inline constexpr IoRange timer{0x0C00, 0x0FFF};
inline constexpr IoRange joypad{0x1000, 0x13FF};
inline constexpr IoRange interrupts{0x1400, 0x17FF};
// The ports of the processor chip itself (sound generator, timer, joypad
// port, interrupt controller), which a block transfer's source never reaches.
inline constexpr IoRange chip_ports{psg.first, interrupts.last};
// The CD unit from $1800. Reads of $1808 are the transport's second data
// port, writes of it set ADPCM's address latch, so the two directions split
// the unit's registers and ADPCM's ports differently. The fader follows at
// $180F; the rest up to $1BFF reads FF and ignores writes.
inline constexpr IoRange cd_read{0x1800, 0x1808};
inline constexpr IoRange cd_write{0x1800, 0x1807};
inline constexpr IoRange adpcm_read{0x1809, 0x180E};
inline constexpr IoRange adpcm_write{0x1808, 0x180E};
inline constexpr std::uint32_t cd_fader = 0x180F;
inline constexpr IoRange cd_unused{0x1810, 0x1BFF};
// The super System Card's signature, 00 AA 55 03.
inline constexpr IoRange super_card_signature{0x18C0, 0x18C3};
inline constexpr IoRange arcade_card{0x1A00, 0x1BFF};
// Nothing answers from here on a HuCard machine, or on a System Card one.
inline constexpr std::uint32_t hucard_unused_from = 0x1800;
inline constexpr std::uint32_t system_card_unused_from = 0x1C00;
}  // namespace io_page

}  // namespace kov
