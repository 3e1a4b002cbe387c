// The whole emulated machine: 2 MiB of physical memory in 256 banks with their
// kinds and change counters, every device as a member, and the memory-profile
// state of the HuCard, System Card and Arcade Card. Every guest access of the
// processor goes through here; devices are brought up to the processor's
// time (sync) before the guest reaches them.
#pragma once

#include <array>
#include <cassert>
#include <cstdint>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

#include "cd/adpcm.hpp"
#include "sound/audio_output.hpp"
#include "cd/cd_control.hpp"
#include "sound/psg.hpp"
#include "core/arcade_card.hpp"
#include "core/cpu.hpp"
#include "core/interrupts.hpp"
#include "core/joypad.hpp"
#include "core/memory_map.hpp"
#include "core/observers.hpp"
#include "core/vce.hpp"
#include "core/vdc.hpp"

namespace kov {

namespace test {
struct RecordMembers;
class LayoutEdit;
}  // namespace test

class UnobservedBus;

// The host address of offset 0 of each bank that the processor reaches
// without decoding, null where an access must be decoded. Derived from the
// bank kinds, the memory profiles and their mappings and never part of the
// machine's state: kov::Bus::fresh_plain_banks builds it. kov::Bus, the
// batched view of it and translated runs all read this one table.
class PlainBanks {
public:
    // RAM and ROM banks but the Arcade Card windows: what kov::Bus::peek
    // finds there.
    const std::uint8_t* read(std::uint8_t bank) const { return read_[bank]; }
    // RAM banks but the Arcade Card windows and the SF2 mapper's bank 00.
    std::uint8_t* write(std::uint8_t bank) const { return write_[bank]; }

    bool operator==(const PlainBanks&) const = default;

private:
    friend class Bus;
    std::array<const std::uint8_t*, bank_count> read_{};
    std::array<std::uint8_t*, bank_count> write_{};
};

class Bus {
public:
    Bus();
    ~Bus();
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;
    Bus(Bus&&) noexcept;
    // Whole-machine replacement: a restored checkpoint takes the live
    // machine's place this way. The source is fit only for destruction.
    Bus& operator=(Bus&&) noexcept;

    // ---- State, in declaration order ----
    // The memory layout (bank kinds, memory profiles with their mapping, the
    // Arcade Card and the work-RAM mirrors) is private: only the
    // configuration members below, the SF2 mapper latch and a decoded
    // checkpoint (restore) write it. Each of them that changes what the
    // plain-bank table is built from rebuilds the table before it returns,
    // so no access ever finds the table behind the layout it came from.
private:
    std::array<BankKind, bank_count> bank_kind_{};

public:
    std::array<std::uint64_t, bank_count> bank_generation{};
    std::unique_ptr<std::uint8_t[]> memory;  // physical_bytes, indexed by storage_index
    CdControl cd_control;
    Vdc vdc;
    Vce vce;
    Psg psg;
    Adpcm adpcm;
    AudioOutput audio_output;
    Joypad joypad;
    Interrupts interrupts;
    std::uint8_t io_buffer = 0;  // data latch of the PSG, joypad, timer and interrupt ports

private:
    bool wram_mirrors_ = false;
    SystemCardProfile system_card_ = SystemCardProfile::none;
    bool system_card_powered_ = false;
    bool hucard_configured_ = false;
    bool hucard_powered_ = false;
    std::uint32_t hucard_rom_bytes_ = 0;
    std::array<std::uint8_t, 128> bank_map_{};
    HuCardProfile hucard_profile_ = HuCardProfile::none;
    std::uint8_t mapper_latch_ = 0;
    std::vector<std::uint8_t> sf2_rom_;
    std::unique_ptr<ArcadeCard> arcade_card_;

    // ---- Derived from the state above, after it ----
    PlainBanks plain_banks_;

public:
    // ---- The memory layout, read-only ----
    const std::array<BankKind, bank_count>& bank_kind() const { return bank_kind_; }
    bool wram_mirrors() const { return wram_mirrors_; }
    SystemCardProfile system_card() const { return system_card_; }
    bool system_card_powered() const { return system_card_powered_; }
    bool hucard_configured() const { return hucard_configured_; }
    bool hucard_powered() const { return hucard_powered_; }
    std::uint32_t hucard_rom_bytes() const { return hucard_rom_bytes_; }
    const std::array<std::uint8_t, 128>& bank_map() const { return bank_map_; }
    HuCardProfile hucard_profile() const { return hucard_profile_; }
    std::uint8_t mapper_latch() const { return mapper_latch_; }
    const std::vector<std::uint8_t>& sf2_rom() const { return sf2_rom_; }
    // The card's registers and RAM are device state like any other; only
    // whether it is attached belongs to the layout.
    const ArcadeCard* arcade_card() const { return arcade_card_.get(); }
    ArcadeCard* arcade_card() { return arcade_card_.get(); }

    // A bank the processor reaches without decoding: RAM or ROM, and not an
    // Arcade Card window. kov::Bus::peek finds a byte exactly here.
    bool plain_bank(std::uint8_t bank) const { return plain_banks_.read(bank) != nullptr; }
    // A bank of plain RAM: a store there changes a byte of memory and
    // nothing else (no port, no mapper latch, no backup RAM).
    bool plain_ram(std::uint8_t bank) const { return plain_banks_.write(bank) != nullptr; }
    // One of the four banks that the attached Arcade Card answers.
    bool arcade_window(std::uint8_t bank) const {
        return arcade_card_ && bank >= ArcadeCard::first_window && bank <= ArcadeCard::last_window;
    }

    // The plain-bank table, for views that copy it (a batch) or read it
    // whole. Debug builds check here that it is what the layout gives now.
    const PlainBanks& plain_banks() const {
        assert(plain_banks_ == fresh_plain_banks());
        return plain_banks_;
    }
    // The table built afresh from the layout as it stands.
    PlainBanks fresh_plain_banks() const;

    // The whole machine in the order a checkpoint carries it: the sound and CD
    // side last, unlike the declaration order, which construction and teardown
    // follow. Read-only: a walk hands out the fields of const machines alone.
    template <typename F, typename... R>
        requires(std::is_const_v<R> && ...)
    static constexpr void walk(F&& f, R&... r) {
        walk_fields(f, r...);
    }
    template <typename F> void visit(F&& f) const { walk(f, *this); }
    bool operator==(const Bus& other) const { return same_state(*this, other); }

    // The checkpoint decode's way in: calls `read` as the walk calls a
    // visitor, with every field of this machine writable, then rebuilds
    // the plain-bank table from the layout read (also when `read` throws,
    // so that even a machine about to be dropped is consistent).
    template <typename F>
    void restore(F&& read) {
        struct Remap {
            Bus& bus;
            ~Remap() { bus.remap_plain_banks(); }
        } remap{*this};
        walk_fields(read, *this);
    }

    // ---- Configuration (once, before the first step) ----
    // Sets the kind of banks `first` to `last`, where no memory profile lays
    // them out (the raw payload form maps a System Card image as plain ROM).
    void map_banks(std::uint8_t first, std::uint8_t last, BankKind kind);
    // The raw payload form's memory: CD RAM in banks 80-87, work RAM in F8
    // with its mirrors F9-FB, and the I/O page at FF.
    void map_payload_memory();
    void enable_work_ram_mirrors();
    void enable_psg();
    void enable_cd_control();
    void enable_adpcm();
    void enable_cd_transport();
    // Sound generator (when not yet attached) and audio output (bus_audio.cpp).
    void enable_audio_output(AudioProfile profile, std::uint32_t rate, AudioTiming timing);
    void load(std::uint32_t physical, const std::uint8_t* bytes, std::uint64_t length);
    void power_on_cpu(Cpu& cpu, std::uint8_t fill, std::uint8_t mpr_fill);

    // Timer, interrupt controller and joypad port (bus_io_devices.cpp).
    void enable_interrupts();
    void enable_joypad(bool japanese, bool cd);

    // HuCard profiles (hucard.cpp).
    void configure_hucard(HuCardProfile profile, const std::vector<std::uint8_t>& decoded, std::uint8_t fill);
    void select_hucard_bank(std::uint8_t value);

    // System Card and Arcade Card (system_card.cpp).
    void configure_system_card(SystemCardProfile profile, const std::vector<std::uint8_t>& image, std::uint8_t fill);
    void configure_arcade_card_duo(std::uint8_t fill);

    // Video (bus_video.cpp).
    // Attaches a freshly reset controller (new zeroed VRAM) and maps bank FF as I/O.
    void enable_vdc();
    // Controller with raster timing and a 256 x 240 display; no palette, no DMA.
    void enable_video_timing();
    // As enable_video_timing, with the palette and DMA.
    void enable_video();
    // enable_video, then the continuous video output; before guest time passes.
    void enable_continuous_video();
    // Port write without processor timing.
    void write_vdc(std::uint32_t port, std::uint8_t value);

    // ---- Guest accesses ----
    std::uint8_t read(Cpu& cpu, std::uint16_t logical);
    void write(Cpu& cpu, std::uint16_t logical, std::uint8_t value);
    // The store of an instruction; returns the cycles the caller still has to retire.
    std::uint32_t write_timed(Cpu& cpu, std::uint16_t logical, std::uint8_t value, std::uint32_t cycles);
    // A store to the sound generator lands at the end of the instruction's
    // time: the instruction's cycles are clocked before it.
    bool store_lands_at_end(const Cpu& cpu, std::uint16_t logical) const {
        return cpu.mpr[logical >> 13] == io_bank && io_page::psg.contains(logical & 0x1FFFu) &&
               bank_kind_[io_bank] == BankKind::io && psg.enabled;
    }
    std::uint8_t fetch_code(Cpu& cpu, std::uint16_t logical);
    std::uint8_t read_block(Cpu& cpu, std::uint16_t logical);
    std::uint32_t write_block_timed(Cpu& cpu, std::uint16_t logical, std::uint8_t value, std::uint32_t cycles);
    // ST0/ST1/ST2: the VDC store by port; returns the cycles left to retire of
    // the instruction's five.
    std::uint32_t write_vdc(Cpu& cpu, std::uint8_t port, std::uint8_t value);
    // Side-effect-free physical view: 0x100 | byte for RAM and ROM, else 0.
    // The translated-code guards call it for every guarded byte.
    std::uint32_t peek(std::uint32_t physical) const {
        if (physical >= physical_bytes) return 0;
        const std::uint8_t* base = plain_banks_.read(static_cast<std::uint8_t>(physical >> 13));
        return base == nullptr ? 0 : 0x100u | base[physical & 0x1FFFu];
    }
    // A store of `value` into `byte`, a RAM byte reached through `bank`:
    // when the byte changes, every bank that shows it counts the change.
    // Returns whether it changed.
    bool store_byte(std::uint8_t& byte, std::uint8_t bank, std::uint8_t value) {
        if (byte == value) return false;
        byte = value;
        raise_generations(static_cast<std::uint32_t>(&byte - memory.get()), bank);
        return true;
    }

    // A byte of a RAM bank stored from outside the guest (a debugger, a title
    // adapter): no device access, no observer, no processor time. Every bank
    // that shows the byte counts the change, exactly as for a guest store.
    // Anything but plain RAM faults as a guest store there would.
    void store_ram(std::uint32_t physical, std::uint8_t value);
    // Calls `visit` with every bank that shows the RAM byte kept at
    // `storage` when it is reached through `bank`: the banks whose change
    // counters a store there raises.
    template <class Visit>
    void for_each_bank_showing(std::uint32_t storage, std::uint8_t bank, Visit&& visit) const;

    // ---- The per-instruction protocol ----
    void begin_instruction(Cpu& cpu);
    void retire(Cpu& cpu, std::uint32_t cycles, bool native);
    void retire_speed(Cpu& cpu, std::uint32_t divisor, bool native);
    void clock_cpu(Cpu& cpu, std::uint32_t cycles);
    void sync(const Cpu& cpu);
    void sample_interrupt(Cpu& cpu);
    void service_interrupt(Cpu& cpu);
    // Pending requests before the mask: bit 0 CD, bit 1 VDC, bit 2 timer.
    std::uint8_t irq_requests() const;
    // The requests that would be taken were an interrupt controller
    // attached, in the bits of irq_requests: without one they have nowhere
    // to go, and an instruction beginning with I clear refuses them.
    std::uint8_t requests_without_controller() const {
        std::uint8_t requests = 0;
        if (vdc.raster_enabled && vdc.irq1) requests |= irq_vdc_bit;
        if (cd_control.scsi.enabled && (cd_control.irq_active & cd_control.irq_enable) != 0) requests |= irq_cd_bit;
        return requests;
    }
    // The earliest master tick at which a sync could change anything the
    // processor sees without a port access (an interrupt line, a completed
    // frame, a fault of a device), given that every device was last brought
    // to `now`: until the processor reaches it a sync leaves all of that as
    // it is. Bounded to a few milliseconds past `now`, so one catch-up never
    // carries much work; `now` or earlier means at once.
    std::uint64_t next_event_tick(std::uint64_t now) const;
    // The same for the sound and CD side alone (the audio output, ADPCM, the
    // CD drive and CD audio), without the bound; never for a machine
    // without a CD unit, whose sound the processor never hears.
    std::uint64_t next_sound_event_tick() const;
    // `now` plus the bound on one catch-up's span, saturated.
    static std::uint64_t catch_up_bound(std::uint64_t now);

    // The one rule from a physical address of a RAM or ROM bank to an offset
    // of `memory`.
    std::uint32_t storage_index(std::uint32_t physical, BankKind kind) const {
        if (hucard_profile_ == HuCardProfile::populous && kind == BankKind::ram && physical >= 0x80000 &&
            physical <= 0xBFFFF) {
            return physical & 0x87FFF;  // 32 KiB seen eight times
        }
        if (physical <= 0xFFFFF && kind == BankKind::rom) {
            if (hucard_configured_) return physical_address(bank_map_[bank_of(physical)], physical);
            if (system_card_ != SystemCardProfile::none) return physical & 0x3FFFF;  // 256 KiB seen four times
        }
        if (wram_mirrors_ && physical >= work_ram_base && physical <= 0x1F7FFF) {
            return physical_address(work_ram_bank, physical);
        }
        return physical;
    }

    bool has_profile() const { return system_card_ != SystemCardProfile::none || hucard_configured_; }

private:
    friend class BatchBus;
    friend class UnobservedBus;
    // The tests' check that every member is walked binds the members by
    // name, and their edits of a layout no configuration member builds.
    friend struct test::RecordMembers;
    friend class test::LayoutEdit;

    template <typename F, typename... R>
    static constexpr void walk_fields(F&& f, R&... r) {
        f("bank_kind", r.bank_kind_...);
        f("bank_generation", r.bank_generation...);
        f("memory", owned_block(r.memory, physical_bytes)...);
        f("vdc", r.vdc...);
        f("vce", r.vce...);
        f("joypad", r.joypad...);
        f("interrupts", r.interrupts...);
        f("io_buffer", r.io_buffer...);
        f("wram_mirrors", r.wram_mirrors_...);
        f("system_card", r.system_card_...);
        f("system_card_powered", r.system_card_powered_...);
        f("hucard_configured", r.hucard_configured_...);
        f("hucard_powered", r.hucard_powered_...);
        f("hucard_rom_bytes", r.hucard_rom_bytes_...);
        f("bank_map", r.bank_map_...);
        f("hucard_profile", r.hucard_profile_...);
        f("mapper_latch", r.mapper_latch_...);
        f("sf2_rom", r.sf2_rom_...);
        f("arcade_card", r.arcade_card_...);
        f("cd_control", r.cd_control...);
        f("psg", r.psg...);
        f("adpcm", r.adpcm...);
        f("audio_output", r.audio_output...);
    }
    void remap_plain_banks() { plain_banks_ = fresh_plain_banks(); }
    std::uint8_t read_memory(std::uint8_t bank, std::uint32_t physical, std::uint16_t logical);
    void write_memory(std::uint8_t bank, std::uint32_t physical, std::uint8_t value);
    std::uint8_t read_io(Cpu& cpu, std::uint16_t logical, std::uint32_t physical,
                         std::optional<std::uint64_t>& disc_offset);
    void write_io(Cpu& cpu, std::uint16_t logical, std::uint32_t physical, std::uint8_t value);
    std::uint8_t read_cd_page(std::uint16_t logical, std::optional<std::uint64_t>& disc_offset);
    void write_cd_page(Cpu& cpu, std::uint16_t logical, std::uint8_t value);
    std::uint8_t read_decoded(Cpu& cpu, std::uint16_t logical);
    // A guest access as read and write make it; `observed` false leaves out
    // the hooks' test, for a step that has found nothing attached.
    template <bool observed>
    std::uint8_t guest_read(Cpu& cpu, std::uint16_t logical);
    template <bool observed>
    void guest_write(Cpu& cpu, std::uint16_t logical, std::uint8_t value);
    std::uint8_t fetch_code_observed(Cpu& cpu, std::uint16_t logical);
    void report_read(const Cpu& cpu, std::uint16_t logical, std::uint32_t physical, std::uint8_t value) const;
    void report_write(const Cpu& cpu, std::uint16_t logical, std::uint32_t physical, std::uint8_t value) const;
    void write_decoded(Cpu& cpu, std::uint16_t logical, std::uint8_t value);
    void sample_without_controller(const Cpu& cpu) const;
    // Maps bank FF as the I/O page, where the attached devices answer.
    void attach_io_page();
    void capture_command_origin(const Cpu& cpu);
    void extra_cycle(Cpu& cpu);
    void wait_vdc(Cpu& cpu, std::uint32_t port, bool write);
    void raise_generations(std::uint32_t storage, std::uint8_t bank);
    bool devices_at_initial_phase() const;
    // No profile, no device attached, every bank unmapped with generation 0,
    // all memory 0: what a memory profile may be applied to.
    bool pristine() const;
    [[noreturn]] static void fault_video_regression();
    [[noreturn]] static void fault_clock_overflow();
    [[noreturn]] static void fault_unmapped_read(std::uint16_t logical);
    [[noreturn]] static void fault_write();
};

// The protocol's hot members: every instruction and every access runs them,
// so they are forced inline (the compiler's size heuristics otherwise keep
// them out of line, and the calls cost more than the work) and cost one test
// per unattached device.
[[gnu::always_inline]] inline void Bus::sync(const Cpu& cpu) {
    if (vdc.raster_enabled) {
        if (cpu.ticks < vdc.master_ticks) fault_video_regression();
        vdc.advance(cpu.ticks - vdc.master_ticks, vce);
    }
    if (audio_output.enabled || cd_control.enabled) audio_output.advance_to(cpu.ticks, cd_control, adpcm, psg);
    if (interrupts.enabled) interrupts.advance_to(cpu.ticks);
}

// Plain RAM and ROM banks take the host addresses of `plain_banks`;
// everything else is decoded out of line. The hooks see the physical address
// formed again from the mapping registers after the access.
template <bool observed>
[[gnu::always_inline]] inline std::uint8_t Bus::guest_read(Cpu& cpu, std::uint16_t logical) {
    const std::uint8_t bank = cpu.mpr[logical >> 13];
    const std::uint8_t* base = plain_banks_.read(bank);
    if (base == nullptr) return read_decoded(cpu, logical);
    sync(cpu);
    const std::uint8_t value = base[logical & 0x1FFFu];
    if (observed && detail::any_observer()) report_read(cpu, logical, physical_address(bank, logical), value);
    return value;
}

template <bool observed>
[[gnu::always_inline]] inline void Bus::guest_write(Cpu& cpu, std::uint16_t logical, std::uint8_t value) {
    const std::uint8_t bank = cpu.mpr[logical >> 13];
    std::uint8_t* base = plain_banks_.write(bank);
    if (base == nullptr) {
        write_decoded(cpu, logical, value);
        return;
    }
    sync(cpu);
    store_byte(base[logical & 0x1FFFu], bank, value);
    if (observed && detail::any_observer()) report_write(cpu, logical, physical_address(bank, logical), value);
}

[[gnu::always_inline]] inline std::uint8_t Bus::read(Cpu& cpu, std::uint16_t logical) {
    return guest_read<true>(cpu, logical);
}

[[gnu::always_inline]] inline void Bus::write(Cpu& cpu, std::uint16_t logical, std::uint8_t value) {
    guest_write<true>(cpu, logical, value);
}

[[gnu::always_inline]] inline std::uint8_t Bus::fetch_code(Cpu& cpu, std::uint16_t logical) {
    if (detail::any_observer()) return fetch_code_observed(cpu, logical);
    return read(cpu, logical);
}

[[gnu::always_inline]] inline void Bus::begin_instruction(Cpu& cpu) {
    sync(cpu);
    if (interrupts.enabled) {
        sample_interrupt(cpu);
    } else if ((cpu.p & flag_i) == 0) {
        sample_without_controller(cpu);
    }
}

inline void Bus::sample_interrupt(Cpu& cpu) {
    if (!interrupts.enabled) return;
    if ((cpu.p & flag_i) != 0) {
        cpu.irq_sampled = 0;
        return;
    }
    cpu.irq_sampled = static_cast<std::uint8_t>(irq_requests() & ~interrupts.mask & irq_bits);
}

inline std::uint8_t Bus::irq_requests() const {
    std::uint8_t requests = interrupts.external & irq_bits;
    if (vdc.irq1) requests |= irq_vdc_bit;
    if (interrupts.timer_pending) requests |= irq_timer_bit;
    if ((cd_control.irq_active & cd_control.irq_enable) != 0) requests |= irq_cd_bit;
    return requests;
}

inline void Bus::write_memory(std::uint8_t bank, std::uint32_t physical, std::uint8_t value) {
    const BankKind kind = bank_kind_[bank];
    if (kind == BankKind::ram) {
        store_byte(memory[storage_index(physical, kind)], bank, value);
        return;
    }
    if (has_profile() && (kind == BankKind::unmapped || kind == BankKind::rom)) return;
    fault_write();
}

template <class Visit>
inline void Bus::for_each_bank_showing(std::uint32_t storage, std::uint8_t bank, Visit&& visit) const {
    if (wram_mirrors_ && (storage >> 13) == work_ram_bank) {
        for (std::uint32_t m = 0xF8; m <= 0xFB; ++m) visit(m);
    } else if (hucard_profile_ == HuCardProfile::populous && bank >= 0x40 && bank <= 0x5F) {
        for (std::uint32_t m = 0x40 + (bank & 3u); m <= 0x5F; m += 4) visit(m);
    } else {
        visit(std::uint32_t{bank});
    }
}

inline void Bus::raise_generations(std::uint32_t storage, std::uint8_t bank) {
    for_each_bank_showing(storage, bank, [this](std::uint32_t m) { ++bank_generation[m]; });
}

inline void Bus::store_ram(std::uint32_t physical, std::uint8_t value) {
    const auto bank = static_cast<std::uint8_t>(physical >> 13);
    std::uint8_t* base = physical < physical_bytes ? plain_banks_.write(bank) : nullptr;
    if (base == nullptr) fault_write();
    store_byte(base[physical & 0x1FFFu], bank, value);
}

[[gnu::always_inline]] inline void Bus::retire(Cpu& cpu, std::uint32_t cycles, bool native) {
    count_retired(cpu, cycles, native);
    sync(cpu);
    if (interrupts.enabled && cpu.irq_sampled != 0) service_interrupt(cpu);
}

}  // namespace kov
