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
Bus& Bus::operator=(Bus&&) noexcept = default;

// Every storage rule maps a bank to one run of 8 KiB of physical memory, so
// one host address per bank serves each plain access: the byte that
// storage_index names for the bank's offset 0, and the offset added to it.
void Bus::map_plain_banks() {
    for (std::uint32_t bank = 0; bank < bank_count; ++bank) {
        const BankKind kind = bank_kind[bank];
        const auto b = static_cast<std::uint8_t>(bank);
        std::uint8_t* base = nullptr;
        if ((kind == BankKind::ram || kind == BankKind::rom) && !arcade_window(b)) {
            base = memory.get() + storage_index(bank * bank_bytes, kind);
        }
        // A store into the SF2 board's bank 00 sets its mapper latch.
        const bool mapper_bank = bank == 0 && hucard_profile == HuCardProfile::sf2;
        plain_banks.read_[bank] = base;
        plain_banks.write_[bank] = kind == BankKind::ram && !mapper_bank ? base : nullptr;
    }
}

void Bus::attach_io_page() {
    bank_kind[io_bank] = BankKind::io;
    map_plain_banks();
}

void Bus::enable_work_ram_mirrors() {
    if (wram_mirrors) return;
    for (std::uint32_t bank = 0xF9; bank <= 0xFB; ++bank) {
        const std::uint8_t* storage = memory.get() + bank * bank_bytes;
        bool zero = std::all_of(storage, storage + bank_bytes, [](std::uint8_t b) { return b == 0; });
        if (bank_kind[bank] != BankKind::unmapped || !zero) {
            throw Fault("WRAM mirror setup requires unoccupied alias banks");
        }
    }
    if (bank_kind[work_ram_bank] != BankKind::unmapped && bank_kind[work_ram_bank] != BankKind::ram) {
        throw Fault("WRAM mirror setup requires unmapped or RAM bank F8");
    }
    for (std::uint32_t bank = 0xF8; bank <= 0xFB; ++bank) bank_kind[bank] = BankKind::ram;
    wram_mirrors = true;
    map_plain_banks();
}

void Bus::enable_psg() {
    psg.reset();
    psg.enabled = true;
    attach_io_page();
}

void Bus::enable_cd_control() {
    if (hucard_configured) throw Fault("Base HuCard profile does not attach CD hardware");
    cd_control = CdControl{};
    cd_control.enabled = true;
    bank_kind[bram_bank] = BankKind::bram;
    attach_io_page();
}

void Bus::enable_adpcm() {
    if (hucard_configured) throw Fault("Base HuCard profile does not attach ADPCM/CD hardware");
    if (!cd_control.scsi.enabled) enable_cd_transport();
    adpcm = Adpcm{};
    adpcm.enabled = true;
    cd_control.audio_enabled = true;
}

void Bus::load(std::uint32_t physical, const std::uint8_t* bytes, std::uint64_t length) {
    if (physical > physical_bytes || length > physical_bytes - physical) {
        throw Fault("load exceeds physical address space");
    }
    if (length > 0 && arcade_card && physical <= 0x87FFF && physical + length - 1 >= 0x80000) {
        throw Fault("Loader writes cannot target side-effecting Arcade Card windows");
    }
    invalidate_disc_origin(*this, physical, length);
    if (length == 0) return;

    const std::uint32_t end = physical + static_cast<std::uint32_t>(length);
    if (!wram_mirrors) {
        std::memcpy(memory.get() + physical, bytes, length);
    } else {
        for (std::uint32_t i = physical; i < end; ++i) {
            const BankKind kind = bank_kind[i >> 13];
            const std::uint8_t value = bytes[i - physical];
            memory[storage_index(i, kind)] = value;
            if (hucard_profile == HuCardProfile::sf2 && kind == BankKind::rom && i <= 0xFFFFF) {
                const std::uint64_t at = i <= 0x7FFFF ? i : i + std::uint64_t{mapper_latch & 3u} * 0x80000;
                if (at < sf2_rom.size()) sf2_rom[at] = value;
            }
        }
    }

    std::array<bool, bank_count> marked{};
    for (std::uint32_t k = physical >> 13; k <= (end - 1) >> 13; ++k) {
        if (wram_mirrors && k >= 0xF8 && k <= 0xFB) {
            for (std::uint32_t m = 0xF8; m <= 0xFB; ++m) marked[m] = true;
        } else if (hucard_profile == HuCardProfile::populous && k >= 0x40 && k <= 0x5F) {
            for (std::uint32_t m = 0x40 + (k & 3); m <= 0x5F; m += 4) marked[m] = true;
        } else if (hucard_configured && k <= 0x7F && bank_kind[k] == BankKind::rom) {
            for (std::uint32_t l = 0; l <= 0x7F; ++l) {
                if (bank_kind[l] == BankKind::rom && bank_map[l] == bank_map[k]) marked[l] = true;
            }
        } else if (system_card != SystemCardProfile::none && k <= 0x7F && bank_kind[k] == BankKind::rom) {
            for (std::uint32_t m = 0; m < 4; ++m) {
                const std::uint32_t l = (k & 0x1F) + 32 * m;
                if (bank_kind[l] == BankKind::rom) marked[l] = true;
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
    return !has_profile() && hucard_profile == HuCardProfile::none && !hucard_powered && !system_card_powered &&
           !arcade_card && mapper_latch == 0 && sf2_rom.empty() && all_zero(bank_map) && !wram_mirrors &&
           devices_detached && devices_at_initial_phase() && io_buffer == 0 &&
           std::all_of(bank_kind.begin(), bank_kind.end(), [](BankKind k) { return k == BankKind::unmapped; }) &&
           all_zero(bank_generation) &&
           std::all_of(memory.get(), memory.get() + physical_bytes, [](std::uint8_t b) { return b == 0; });
}

bool Bus::devices_at_initial_phase() const {
    return vdc.master_ticks == 0 && vdc.frames == 0 && interrupts.clock == 0 && cd_control.scsi.master_ticks == 0 &&
           cd_control.audio.cdda_tick == 0 && cd_control.audio.cdda_clock == 0 && psg.clock == 0 &&
           adpcm.master_ticks == 0 && audio_output.clock == 0;
}

void Bus::power_on_cpu(Cpu& cpu, std::uint8_t fill, std::uint8_t mpr_fill) {
    if (!has_profile()) throw Fault("CPU power-on requires an explicit System Card or HuCard memory profile");
    if (system_card_powered || hucard_powered) throw Fault("CPU power-on has already initialized this bus");
    if (hucard_profile == HuCardProfile::sf2 && mapper_latch != 0) {
        throw Fault("SF2 CPU power-on requires the untouched zero mapper latch");
    }
    if (!devices_at_initial_phase()) throw Fault("CPU power-on requires devices at their initial clock phase");
    if (bank_kind[0] != BankKind::rom) {
        throw Fault(hucard_configured ? "HuCard reset vector requires ROM bank 00"
                                      : "System Card reset vector requires ROM bank 00");
    }

    const std::uint32_t base = hucard_configured ? std::uint32_t{bank_map[0]} << 13 : 0;
    const std::uint16_t vector =
        static_cast<std::uint16_t>(memory[base + 0x1FFE] | (std::uint16_t{memory[base + 0x1FFF]} << 8));

    Cpu fresh;
    fresh.a = fresh.x = fresh.y = fresh.sp = fill;
    fresh.p = static_cast<std::uint8_t>((fill & 0xC3) | flag_i);
    fresh.pc = vector;
    fresh.mpr.fill(mpr_fill);
    fresh.mpr[7] = 0;
    fresh.clock_divisor = slow_clock_divisor;
    cpu = fresh;

    io_buffer = 0xFF;
    if (vdc.enabled) vdc.read_buffer = 0xFFFF;
    const bool attached = interrupts.enabled;
    interrupts = Interrupts{};
    interrupts.enabled = attached;
    if (hucard_configured) {
        hucard_powered = true;
    } else {
        system_card_powered = true;
    }
}

}  // namespace kov
