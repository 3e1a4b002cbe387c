// System Card profiles (standard and super firmware with their RAM and the
// backup-RAM bank) and the Arcade Card attachment of a super machine.
#include <algorithm>
#include <cstring>
#include <limits>

#include "core/bus.hpp"
#include "platform/fault.hpp"

namespace kov {

namespace {

// Sets up the bank map of a pristine bus for System Card firmware, and can then put an Arcade Card
// into it. The System Card step comes first, with the super profile, because the Arcade Card step
// accepts only that profile and takes over banks still marked ROM. Each step makes its checks
// before its first change, so a call they reject changes no bank, and ends with remap_plain_banks
// once the bank kinds are final.
constexpr std::size_t system_card_rom_bytes = 0x40000;  // 256 KiB

}  // namespace

void Bus::configure_system_card(SystemCardProfile profile, const std::vector<std::uint8_t>& rom, std::uint8_t fill) {
    if (profile != SystemCardProfile::standard && profile != SystemCardProfile::super) {
        throw Fault("System Card setup requires standard or super hardware");
    }
    if (rom.size() != system_card_rom_bytes) throw Fault("System Card ROM must be a raw 256 KiB image");

    if (!pristine()) throw Fault("System Card setup requires a pristine bus");

    system_card_ = profile;
    for (std::uint32_t b = 0x00; b <= 0x7F; ++b) bank_kind_[b] = BankKind::rom;
    // Overrides the ROM marking just made, so it has to follow that loop; 0x68..0x7F is 24 banks.
    if (profile == SystemCardProfile::super) {
        for (std::uint32_t b = 0x68; b <= 0x7F; ++b) bank_kind_[b] = BankKind::ram;
    }
    for (std::uint32_t b = 0x80; b <= 0x87; ++b) bank_kind_[b] = BankKind::ram;
    bank_kind_[bram_bank] = BankKind::bram;
    enable_work_ram_mirrors();
    attach_io_page();
    load(0, rom.data(), rom.size());
    // Picks banks by kind, so the kinds must be set by now; backup RAM is bram and is not filled.
    for (std::uint32_t b = 0; b < bank_count; ++b) {
        if (bank_kind_[b] != BankKind::ram) continue;
        std::memset(memory.get() + storage_index(b * bank_bytes, BankKind::ram), fill, bank_bytes);
        bank_generation[b] = 1;
    }
    io_buffer = 0xFF;
    remap_plain_banks();
}

void Bus::configure_arcade_card_duo(std::uint8_t fill) {
    if (system_card_ != SystemCardProfile::super || system_card_powered_ || hucard_configured_ || hucard_powered_ ||
        arcade_card_) {
        throw Fault("Arcade Card Duo requires an unpowered Super System Card bus");
    }
    if (!devices_at_initial_phase()) throw Fault("Arcade Card Duo setup requires devices at their initial clock phase");
    for (std::uint32_t b = ArcadeCard::first_window; b <= ArcadeCard::last_window; ++b) {
        if (bank_kind_[b] != BankKind::rom) throw Fault("Arcade Card Duo requires unoccupied ROM windows $40..$43");
        if (bank_generation[b] == std::numeric_limits<std::uint64_t>::max()) {
            throw Fault("Arcade Card window generation overflow");
        }
    }
    // Created before the banks change, so a failed allocation leaves the map intact; once set, a
    // second call throws.
    arcade_card_ = std::make_unique<ArcadeCard>(fill);
    for (std::uint32_t b = ArcadeCard::first_window; b <= ArcadeCard::last_window; ++b) {
        ++bank_generation[b];
        bank_kind_[b] = BankKind::io;
    }
    remap_plain_banks();
}

}  // namespace kov
