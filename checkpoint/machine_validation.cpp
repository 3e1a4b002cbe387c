// The machine's consistency rules in their fixed order, and the comparison of
// a decoded machine with the live one. A rule admits every state the model
// can reach and nothing a model run could not have left behind.
#include "checkpoint/machine_validation.hpp"

#include <cstring>

#include "checkpoint/audio_checkpoint.hpp"
#include "checkpoint/payload_messages.hpp"
#include "core/hucard.hpp"
#include "platform/fault.hpp"

namespace kov::checkpoint {
namespace {

// The throw is what ends the checks, so a rule after a call to this may rely on the condition just
// tested, as the memory comparisons below rely on the size checks before them.
void fail(const char* message) { throw Fault(message); }

bool interrupt_vector_known(std::uint16_t vector) {
    return vector == 0 || vector == irq2_vector || vector == irq1_vector || vector == timer_vector;
}

// Runs before the other rules because the SF2 rules read through bus.memory without testing it
// again.
void validate_processor(const Bus& bus, const Cpu& cpu) {
    if (!bus.memory || bus.vdc.vram.size() != vram_words) fail(message::missing_memory);
    if (cpu.clock_divisor != fast_clock_divisor && cpu.clock_divisor != slow_clock_divisor) {
        fail(message::invalid_cpu_speed);
    }
    // The sampled bits and the vector are each held to their own range; the two are not compared
    // with each other.
    if (cpu.irq_sampled > irq_bits || !interrupt_vector_known(cpu.irq_vector)) fail(message::invalid_sampled_irq);
}

void validate_memory_profiles(const Bus& bus) {
    for (const BankKind kind : bus.bank_kind()) {
        if (!known(kind)) fail(message::invalid_bank_kind);
    }
    if (!known(bus.system_card()) || !known(bus.hucard_profile())) fail(message::invalid_memory_profile);
    // Power implies presence: a card may be configured and unpowered, but not powered while
    // absent. The HuCard rule below has the same form.
    if (bus.system_card() == SystemCardProfile::none && bus.system_card_powered()) {
        fail(message::powered_missing_system_card);
    }
    if (bus.hucard_powered() && !bus.hucard_configured()) fail(message::powered_missing_hucard);

    // Set once the latch and the ROM have been matched against memory. Left false for no HuCard
    // and for other profiles alike, so one rule after the branches covers both.
    bool sf2_checked = false;
    if (bus.hucard_configured()) {
        // A HuCard and a System Card exclude each other, and a configured HuCard must name its
        // profile.
        if (bus.system_card() != SystemCardProfile::none || bus.hucard_profile() == HuCardProfile::none) {
            fail(message::incompatible_profiles);
        }
        // The size is judged first because the expected bank map is worked out from it on the next
        // line.
        validate_hucard_size(bus.hucard_rom_bytes(), bus.hucard_profile());
        // The map follows from size and profile, so it is computed afresh and compared whole; a
        // differing entry would send a bank's reads to other storage.
        if (bus.bank_map() != hucard_bank_map(bus.hucard_rom_bytes(), bus.hucard_profile())) {
            fail(message::invalid_bank_aliases);
        }
        if (bus.hucard_profile() == HuCardProfile::sf2) {
            // Both bounds must hold before the comparisons below: the latch picks an offset into
            // the ROM, and the ROM's size limits what may be read from there.
            if (bus.mapper_latch() > hucard_sf2_latch_mask || bus.sf2_rom().size() != hucard_sf2_bytes) {
                fail(message::invalid_sf2_mapper);
            }
            // The start of memory holds a copy of the ROM's first block, whatever the latch says.
            if (std::memcmp(bus.memory.get(), bus.sf2_rom().data(), hucard_sf2_block_bytes) != 0) {
                fail(message::sf2_fixed_rom_mismatch);
            }
            // The latch chooses which ROM block the window in memory must hold a copy of. A latch
            // restored with another block's bytes would leave the two disagreeing.
            // compare_configuration relies on this match when it skips the bank comparison for
            // SF2.
            const std::uint8_t* window = bus.sf2_rom().data() + hucard_sf2_window_block(bus.mapper_latch());
            if (std::memcmp(bus.memory.get() + hucard_sf2_window_base, window, hucard_sf2_block_bytes) != 0) {
                fail(message::sf2_window_mismatch);
            }
            sf2_checked = true;
        }
    } else if (bus.hucard_profile() != HuCardProfile::none || bus.hucard_rom_bytes() != 0) {
        fail(message::invalid_absent_hucard);
    }
    if (!sf2_checked && (bus.mapper_latch() != 0 || !bus.sf2_rom().empty())) fail(message::unexpected_mapper_rom);

    // An Arcade Card needs the super System Card. As a configured HuCard allows no System Card,
    // this also rules out an Arcade Card beside a HuCard.
    if (bus.arcade_card()) {
        const ArcadeCard& card = *bus.arcade_card();
        if (bus.system_card() != SystemCardProfile::super || !card.card_ram) fail(message::invalid_arcade_profile);
        if (!card.shifter_in_range()) fail(message::invalid_arcade_shifter);
        for (const ArcadeCardPort& port : card.ports) {
            if (!port.in_range()) fail(message::invalid_arcade_port);
        }
    }
}

void validate_video_controller(const Vdc& vdc, const Vce& vce, const Cpu& cpu) {
    if (!vdc.ports_in_range()) fail(message::invalid_vdc);
    if (!vdc.pending_access_in_range()) fail(message::invalid_vdc_pending);
    if (!vdc.busy_latch_consistent()) fail(message::inconsistent_vdc_busy);
    if (!vdc.fetch_clocks_in_range()) fail(message::invalid_fetch_clocks);
    for (const SpriteRow& row : vdc.sprite_rows) {
        if (!row.in_range()) fail(message::invalid_sprite_row);
    }
    if (!vdc.raster_phase_in_range()) fail(message::invalid_raster_phase);
    if (!vdc.raster_countdowns_in_range()) fail(message::invalid_raster_countdown);
    // The switches build on each other: video output needs the raster, the raster needs an enabled
    // controller, and output also needs the colour encoder. The controller's clock is tied to the
    // processor only while the raster runs: at cpu.ticks 1000, master_ticks 999 fails with the
    // raster on and is not compared with it off.
    if (vdc.raster_enabled) {
        if (!vdc.enabled || vdc.master_ticks != cpu.ticks) fail(message::raster_clock_mismatch);
        if (!vdc.horizontal_timing_in_range()) fail(message::invalid_horizontal_timing);
        if (!vdc.vertical_timing_in_range()) fail(message::invalid_vertical_timing);
        if (vdc.video_output.enabled && !vce.enabled) fail(message::incomplete_video_profile);
    } else if (vdc.video_output.enabled) {
        fail(message::incomplete_video_profile);
    }
}

void validate_video_output(const VideoOutput& out, const Cpu& cpu) {
    if (!out.frames_in_range()) fail(message::invalid_frame_geometry);
    if (!out.latches_in_range(cpu.ticks)) fail(message::invalid_video_latches);
}

void validate_colour_and_input(const Bus& bus) {
    if (!bus.vce.in_range()) fail(message::invalid_vce);
    if (!bus.joypad.selected_in_range()) fail(message::invalid_joypad_port);
    for (const JoypadPad& pad : bus.joypad.pads) {
        if (!pad.in_range()) fail(message::invalid_joypad);
    }
}

void validate_timer(const Interrupts& irq, const Cpu& cpu) {
    if (!irq.registers_in_range()) fail(message::invalid_interrupts);
    if (irq.enabled && irq.clock != cpu.ticks) fail(message::timer_clock_mismatch);
    // The deadline is tested even when the timer is stopped; timer_enabled only chooses which
    // message is raised.
    if (!irq.timer_deadline_valid()) {
        fail(irq.timer_enabled ? message::invalid_timer_deadline : message::stopped_timer_deadline);
    }
}

void validate_sound_clocks(const Bus& bus, const Cpu& cpu) {
    // Equality can be demanded because encoding syncs the bus first. A disabled device's clock is
    // left unchecked.
    if (bus.audio_output.enabled && bus.audio_output.clock != cpu.ticks) fail(message::pcm_clock_mismatch);
    if (bus.adpcm.enabled && bus.adpcm.master_ticks != cpu.ticks) fail(message::adpcm_clock_mismatch);
    if (bus.cd_control.scsi.enabled && bus.cd_control.scsi.master_ticks != cpu.ticks) {
        fail(message::cd_clock_mismatch);
    }
    // Every sync moves the CD-sample clock along with the output, or with
    // the CD unit alone, which counts the samples even with CD audio
    // detached; a machine with neither leaves it where it was.
    const std::uint64_t sample_clock = bus.cd_control.audio.cdda_clock;
    // With cpu.ticks at 5000, a sample clock of 5001 fails in every setup. One of 4999 fails if
    // the output or the CD unit is enabled, and passes when neither is.
    if (sample_clock > cpu.ticks) fail(message::cd_sample_clock_ahead);
    if (sample_clock < cpu.ticks && (bus.audio_output.enabled || bus.cd_control.enabled)) {
        fail(message::cd_sample_clock_mismatch);
    }
}

// The byte of ROM bank `bank` at `offset` as stored: through the HuCard bank
// map, the System Card's 256 KiB image seen four times, the work-RAM mirrors,
// or at its own address. Both machines share the configuration by now.
std::uint32_t rom_storage(const Bus& bus, std::uint32_t bank) {
    // The bank number becomes the address of the bank's first byte, and storage_index turns that
    // into an offset into bus.memory.
    return bus.storage_index(bank * bank_bytes, BankKind::rom);
}

}  // namespace

// Serves both directions: encoding calls it after the sync and before writing a byte, decoding
// once the whole payload has been read.
void validate(const Bus& bus, const Cpu& cpu) {
    validate_processor(bus, cpu);
    validate_memory_profiles(bus);
    validate_video_controller(bus.vdc, bus.vce, cpu);
    validate_video_output(bus.vdc.video_output, cpu);
    validate_colour_and_input(bus);
    validate_timer(bus.interrupts, cpu);
    validate_sound_clocks(bus, cpu);
    validate_audio(bus);
}

// Expects `decoded` to have passed validate. During a restore the live machine is still untouched
// here, so a throw leaves it as it was.
void compare_configuration(const Bus& decoded, const Bus& live) {
    // Bank kinds and bank maps must agree before the ROM comparison below, which looks up storage
    // in each machine separately. For the Arcade Card only presence is compared, since each
    // machine owns its own card.
    if (decoded.bank_kind() != live.bank_kind() || decoded.wram_mirrors() != live.wram_mirrors() ||
        decoded.system_card() != live.system_card() || decoded.system_card_powered() != live.system_card_powered() ||
        decoded.hucard_configured() != live.hucard_configured() || decoded.hucard_powered() != live.hucard_powered() ||
        decoded.hucard_rom_bytes() != live.hucard_rom_bytes() || decoded.hucard_profile() != live.hucard_profile() ||
        decoded.bank_map() != live.bank_map() ||
        (decoded.arcade_card() == nullptr) != (live.arcade_card() == nullptr)) {
        fail(message::memory_configuration);
    }
    const Vdc& a = decoded.vdc;
    const Vdc& b = live.vdc;
    // Only switches are compared here; clocks and register contents belong to the state being
    // restored.
    if (a.enabled != b.enabled || a.raster_enabled != b.raster_enabled ||
        a.video_output.enabled != b.video_output.enabled || a.dma_enabled != b.dma_enabled ||
        a.queued_access != b.queued_access || decoded.vce.enabled != live.vce.enabled ||
        decoded.interrupts.enabled != live.interrupts.enabled) {
        fail(message::device_configuration);
    }
    const Joypad& p = decoded.joypad;
    const Joypad& q = live.joypad;
    if (p.enabled != q.enabled || p.japanese != q.japanese || p.cd != q.cd || p.multitap != q.multitap) {
        fail(message::input_configuration);
    }
    // Every slot is compared, with or without a multitap.
    for (std::uint32_t slot = 0; slot < joypad_slots; ++slot) {
        if (p.pads[slot].buttons != q.pads[slot].buttons) fail(message::controller_type);
    }
    // Without an SF2 board both vectors are empty and compare equal.
    if (decoded.sf2_rom() != live.sf2_rom()) fail(message::mapper_rom_mismatch);
    // The SF2 board's ROM is the mapper ROM compared above; its banks in
    // memory are held to it by the validation.
    if (decoded.hucard_profile() != HuCardProfile::sf2) {
        for (std::uint32_t bank = 0; bank < bank_count; ++bank) {
            // The decoded kinds stand for both machines, as they were found equal above. Other
            // banks are skipped, so their contents may differ.
            if (decoded.bank_kind()[bank] != BankKind::rom) continue;
            // Banks that share storage are compared again for each bank number, which costs time
            // but does not change the result.
            if (std::memcmp(decoded.memory.get() + rom_storage(decoded, bank),
                            live.memory.get() + rom_storage(live, bank), bank_bytes) != 0) {
                fail(message::rom_mismatch);
            }
        }
    }
    validate_audio_configuration(decoded, live);
}

}  // namespace kov::checkpoint
