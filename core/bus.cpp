// Construction, move assignment and the bus's own one-time configuration:
// work-RAM mirrors, the loader, processor power-on and the attachment of the
// sound generator, CD control unit and ADPCM unit.
#include "core/bus.hpp"

#include <algorithm>
#include <cstring>

#include "core/observers.hpp"
#include "platform/fault.hpp"

namespace kov {

Bus::Bus() : memory(new std::uint8_t[physical_bytes]()) {}

Bus::~Bus() = default;
Bus::Bus(Bus&&) noexcept = default;
// The raw addresses in plain_banks_ survive a move because the unique_ptr hands over the same heap
// block.
Bus& Bus::operator=(Bus&&) noexcept = default;

// Every storage rule maps a bank to one run of 8 KiB of physical memory, so
// one host address per bank serves each plain access: the byte that
// storage_index names for the bank's offset 0, and the offset added to it.
PlainBanks Bus::fresh_plain_banks() const {
    PlainBanks banks;
    for (std::uint32_t bank = 0; bank < bank_count; ++bank) {
        const BankKind kind = bank_kind_[bank];
        const auto b = static_cast<std::uint8_t>(bank);
        std::uint8_t* base = nullptr;
        if ((kind == BankKind::ram || kind == BankKind::rom) && !arcade_window(b)) {
            // In the populous profile RAM bank 45 starts at 8A000, which storage_index folds to
            // 82000, so it gets the same host address as bank 41.
            base = memory.get() + storage_index(bank * bank_bytes, kind);
        }
        // A store into the SF2 board's bank 00 sets its mapper latch.
        const bool mapper_bank = bank == 0 && hucard_profile_ == HuCardProfile::sf2;
        banks.read_[bank] = base;
        banks.write_[bank] = kind == BankKind::ram && !mapper_bank ? base : nullptr;
    }
    return banks;
}

// The counter is wider than a bank number, so a range ending at FF terminates instead of wrapping
// to 00.
void Bus::map_banks(std::uint8_t first, std::uint8_t last, BankKind kind) {
    for (std::uint32_t bank = first; bank <= last; ++bank) bank_kind_[bank] = kind;
    remap_plain_banks();
}

void Bus::attach_io_page() { map_banks(io_bank, io_bank, BankKind::io); }

void Bus::map_payload_memory() {
    map_banks(0x80, 0x87, BankKind::ram);
    map_banks(work_ram_bank, work_ram_bank, BankKind::ram);
    attach_io_page();
    enable_work_ram_mirrors();
}

// Both checks come before the first write, so a fault leaves the layout as it was. The alias banks
// must hold zeros because, once the mirrors are on, storage_index leads their addresses to bank F8
// and their own bytes are out of reach. A repeated call does nothing.
void Bus::enable_work_ram_mirrors() {
    if (wram_mirrors_) return;
    for (std::uint32_t bank = 0xF9; bank <= 0xFB; ++bank) {
        const std::uint8_t* storage = memory.get() + bank * bank_bytes;
        bool zero = std::all_of(storage, storage + bank_bytes, [](std::uint8_t b) { return b == 0; });
        if (bank_kind_[bank] != BankKind::unmapped || !zero) {
            throw Fault("WRAM mirror setup requires unoccupied alias banks");
        }
    }
    if (bank_kind_[work_ram_bank] != BankKind::unmapped && bank_kind_[work_ram_bank] != BankKind::ram) {
        throw Fault("WRAM mirror setup requires unmapped or RAM bank F8");
    }
    for (std::uint32_t bank = 0xF8; bank <= 0xFB; ++bank) bank_kind_[bank] = BankKind::ram;
    wram_mirrors_ = true;
    // The rebuild must follow both the kinds and the flag: with the flag set, 1F2345 in bank F9
    // resolves to 1F0345 in F8.
    remap_plain_banks();
}

void Bus::enable_psg() {
    psg.reset();
    psg.enabled = true;
    attach_io_page();
}

void Bus::enable_cd_control() {
    if (hucard_configured_) throw Fault("Base HuCard profile does not attach CD hardware");
    cd_control = CdControl{};
    cd_control.enabled = true;
    // Written without a rebuild of its own; attach_io_page below goes through map_banks, which
    // rebuilds the table.
    bank_kind_[bram_bank] = BankKind::bram;
    attach_io_page();
}

void Bus::enable_adpcm() {
    if (hucard_configured_) throw Fault("Base HuCard profile does not attach ADPCM/CD hardware");
    if (!cd_control.scsi.enabled) enable_cd_transport();
    adpcm = Adpcm{};
    adpcm.enabled = true;
    // The flag lives in cd_control, which enable_cd_control replaces whole, so it is set once the
    // transport is attached.
    cd_control.audio_enabled = true;
}

void Bus::load(std::uint32_t physical, const std::uint8_t* bytes, std::uint64_t length) {
    // Subtracting from the size keeps a huge length from wrapping the sum. A zero length at the
    // very end passes.
    if (physical > physical_bytes || length > physical_bytes - physical) {
        throw Fault("load exceeds physical address space");
    }
    // The length test comes first because physical + length - 1 would fall below the start for an
    // empty load.
    if (length > 0 && arcade_card_ && (physical >> 13) <= ArcadeCard::last_window &&
        ((physical + length - 1) >> 13) >= ArcadeCard::first_window) {
        throw Fault("Loader writes cannot target side-effecting Arcade Card windows");
    }
    invalidate_disc_origin(*this, physical, length);
    if (length == 0) return;

    const std::uint32_t end = physical + static_cast<std::uint32_t>(length);
    if (!wram_mirrors_) {
        std::memcpy(memory.get() + physical, bytes, length);
    } else {
        for (std::uint32_t i = physical; i < end; ++i) {
            const BankKind kind = bank_kind_[i >> 13];
            const std::uint8_t value = bytes[i - physical];
            memory[storage_index(i, kind)] = value;
            if (hucard_profile_ == HuCardProfile::sf2 && kind == BankKind::rom && i <= 0xFFFFF) {
                // Keeps the full ROM image in step with the window. The lower 512 KiB are fixed,
                // and above them the latch picks the 512 KiB block: 80010 with latch 2 lands at
                // 180010.
                const std::uint64_t at = i <= 0x7FFFF ? i : i + std::uint64_t{mapper_latch_ & 3u} * 0x80000;
                if (at < sf2_rom_.size()) sf2_rom_[at] = value;
            }
        }
    }

    // Banks are collected before counting, so a bank reached through several loaded aliases still
    // counts the load once. Unlike store_byte, this counts even when the bytes were equal already.
    std::array<bool, bank_count> marked{};
    for (std::uint32_t k = physical >> 13; k <= (end - 1) >> 13; ++k) {
        if (wram_mirrors_ && k >= 0xF8 && k <= 0xFB) {
            for (std::uint32_t m = 0xF8; m <= 0xFB; ++m) marked[m] = true;
        } else if (hucard_profile_ == HuCardProfile::populous && k >= 0x40 && k <= 0x5F) {
            // Every fourth bank shows the same 8 KiB: k = 46 marks 42, 46, 4A and so on to 5E.
            for (std::uint32_t m = 0x40 + (k & 3); m <= 0x5F; m += 4) marked[m] = true;
        } else if (hucard_configured_ && k <= 0x7F && bank_kind_[k] == BankKind::rom) {
            for (std::uint32_t l = 0; l <= 0x7F; ++l) {
                if (bank_kind_[l] == BankKind::rom && bank_map_[l] == bank_map_[k]) marked[l] = true;
            }
        } else if (system_card_ != SystemCardProfile::none && k <= 0x7F && bank_kind_[k] == BankKind::rom) {
            for (std::uint32_t m = 0; m < 4; ++m) {
                // k = 25 gives 05, 25, 45 and 65, the four views of one bank of the 256 KiB image.
                const std::uint32_t l = (k & 0x1F) + 32 * m;
                if (bank_kind_[l] == BankKind::rom) marked[l] = true;
            }
        } else {
            marked[k] = true;
        }
    }
    for (std::uint32_t k = 0; k < bank_count; ++k) {
        if (marked[k]) ++bank_generation[k];
    }
}

bool Bus::pristine() const {
    auto all_zero = [](const auto& values) {
        return std::all_of(values.begin(), values.end(), [](auto v) { return v == 0; });
    };
    const bool devices_detached = !cd_control.enabled && !cd_control.scsi.enabled && !cd_control.audio_enabled &&
                                  !vdc.enabled && !vdc.raster_enabled && !vce.enabled && !psg.enabled &&
                                  !adpcm.enabled && !audio_output.enabled && !joypad.enabled && !interrupts.enabled;
    return !has_profile() && hucard_profile_ == HuCardProfile::none && !hucard_powered_ && !system_card_powered_ &&
           !arcade_card_ && mapper_latch_ == 0 && sf2_rom_.empty() && all_zero(bank_map_) && !wram_mirrors_ &&
           devices_detached && devices_at_initial_phase() && io_buffer == 0 &&
           std::all_of(bank_kind_.begin(), bank_kind_.end(), [](BankKind k) { return k == BankKind::unmapped; }) &&
           all_zero(bank_generation) &&
           std::all_of(memory.get(), memory.get() + physical_bytes, [](std::uint8_t b) { return b == 0; });
}

// Attachment plays no part: a detached device with a moved clock fails the test too.
bool Bus::devices_at_initial_phase() const {
    return vdc.master_ticks == 0 && vdc.frames == 0 && interrupts.clock == 0 && cd_control.scsi.master_ticks == 0 &&
           cd_control.audio.cdda_tick == 0 && cd_control.audio.cdda_clock == 0 && psg.clock == 0 &&
           adpcm.master_ticks == 0 && audio_output.clock == 0;
}

// Every check runs before the first write, so a fault leaves processor and bus untouched. Setting
// one of the powered flags at the end makes a second call fault.
void Bus::power_on_cpu(Cpu& cpu, std::uint8_t fill, std::uint8_t mpr_fill) {
    if (!has_profile()) throw Fault("CPU power-on requires an explicit System Card or HuCard memory profile");
    if (system_card_powered_ || hucard_powered_) throw Fault("CPU power-on has already initialized this bus");
    if (hucard_profile_ == HuCardProfile::sf2 && mapper_latch_ != 0) {
        throw Fault("SF2 CPU power-on requires the untouched zero mapper latch");
    }
    if (!devices_at_initial_phase()) throw Fault("CPU power-on requires devices at their initial clock phase");
    if (bank_kind_[0] != BankKind::rom) {
        throw Fault(hucard_configured_ ? "HuCard reset vector requires ROM bank 00"
                                      : "System Card reset vector requires ROM bank 00");
    }

    // A HuCard's bank 00 may be stored elsewhere, so its map entry gives the base; a System Card's
    // starts at offset 0.
    const std::uint32_t base = hucard_configured_ ? physical_address(bank_map_[0], 0) : 0;
    const std::uint16_t vector =
        static_cast<std::uint16_t>(memory[base + 0x1FFE] | (std::uint16_t{memory[base + 0x1FFF]} << 8));

    Cpu fresh;
    fresh.a = fresh.x = fresh.y = fresh.sp = fill;
    // Takes N, V, Z and C from the fill, clears T, B and D and sets I: a fill of FF gives C7.
    fresh.p = static_cast<std::uint8_t>((fill & 0xC3) | flag_i);
    fresh.pc = vector;
    fresh.mpr.fill(mpr_fill);
    // Logical E000-FFFF must show bank 00, the bank the vector was read from, whatever mpr_fill
    // says.
    fresh.mpr[7] = 0;
    fresh.clock_divisor = slow_clock_divisor;
    cpu = fresh;

    io_buffer = 0xFF;
    if (vdc.enabled) vdc.read_buffer = 0xFFFF;
    // The reset replaces the whole controller, so its attachment is carried across it.
    const bool attached = interrupts.enabled;
    interrupts = Interrupts{};
    interrupts.enabled = attached;
    if (hucard_configured_) {
        hucard_powered_ = true;
    } else {
        system_card_powered_ = true;
    }
}

}  // namespace kov
