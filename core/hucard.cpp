// HuCard memory profiles on the bus: installing a board profile on a
// pristine machine, and the SF2 board's mapper latch, which swaps 512 KiB
// blocks of its 2.5 MiB ROM into banks 40-7F. Decoding the ROM file is in
// hucard_image.cpp.
#include <algorithm>
#include <cstring>
#include <limits>

#include "core/bus.hpp"
#include "core/hucard.hpp"
#include "platform/fault.hpp"

namespace kov {

namespace {

constexpr std::uint32_t cart_ram_base = 0x080000;  // populous: 32 KiB, banks 40-5F
constexpr std::uint32_t cart_ram_bytes = 0x8000;

}  // namespace

void Bus::configure_hucard(HuCardProfile profile, const std::vector<std::uint8_t>& rom, std::uint8_t fill) {
    const HuCardBankMap map = hucard_bank_map(rom.size(), profile);

    if (!pristine()) throw Fault("HuCard setup requires a pristine bus");

    // Taken first so that a failed allocation leaves the bus untouched.
    if (profile == HuCardProfile::sf2) sf2_rom_.assign(rom.begin(), rom.end());

    hucard_configured_ = true;
    bank_map_ = map;
    hucard_rom_bytes_ = static_cast<std::uint32_t>(rom.size());
    hucard_profile_ = profile;

    for (std::uint32_t b = 0; b < hucard_map_entries; ++b) {
        bank_kind_[b] = BankKind::rom;
        bank_generation[b] = 1;
    }
    std::memcpy(memory.get(), rom.data(), std::min<std::size_t>(rom.size(), hucard_max_base_bytes));

    if (profile == HuCardProfile::populous) {
        for (std::uint32_t b = 0x40; b <= 0x5F; ++b) bank_kind_[b] = BankKind::ram;
        std::memset(memory.get() + cart_ram_base, fill, cart_ram_bytes);
    }

    enable_work_ram_mirrors();
    std::memset(memory.get() + work_ram_base, fill, bank_bytes);
    for (std::uint32_t b = 0xF8; b <= 0xFB; ++b) bank_generation[b] = 1;
    bank_kind_[io_bank] = BankKind::io;
    io_buffer = 0xFF;
    remap_plain_banks();
}

void Bus::select_hucard_bank(std::uint8_t value) {
    if (hucard_profile_ != HuCardProfile::sf2 || sf2_rom_.size() != hucard_sf2_bytes) {
        throw Fault("SF2 mapper latch requires the explicit SF2 profile");
    }
    const std::uint8_t latch = value & hucard_sf2_latch_mask;
    // Only the low two bits choose the block; the latch keeps four.
    if ((value & 3) == (mapper_latch_ & 3)) {
        mapper_latch_ = latch;
        return;
    }
    for (std::uint32_t b = 0x40; b <= 0x7F; ++b) {
        if (bank_generation[b] == std::numeric_limits<std::uint64_t>::max()) {
            throw Fault("HuCard mapper generation overflow");
        }
    }
    std::memcpy(memory.get() + hucard_sf2_window_base, sf2_rom_.data() + hucard_sf2_window_block(latch),
                hucard_sf2_block_bytes);
    for (std::uint32_t b = 0x40; b <= 0x7F; ++b) ++bank_generation[b];
    mapper_latch_ = latch;
}

}  // namespace kov
