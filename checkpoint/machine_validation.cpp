// The machine's consistency rules in their fixed order, and the comparison of
// a decoded machine with the live one. A rule admits every state the model
// can reach and nothing a model run could not have left behind.
#include "checkpoint/machine_validation.hpp"

#include <algorithm>
#include <cstring>

#include "checkpoint/audio_checkpoint.hpp"
#include "checkpoint/payload_messages.hpp"
#include "core/hucard.hpp"
#include "platform/fault.hpp"

namespace kov::checkpoint {
namespace {

// The raster schedules the background fetch 16 dots before a display start
// that may lie up to 24 dots past the line's last tick, at 4 ticks a dot:
// (1364 / 4 + 8) x 4. Lines that start their display later schedule none
// (1365).
constexpr std::int32_t fetch_start_max = 1396;
constexpr std::int32_t fetch_start_min = -200;
constexpr std::uint32_t line_tick_max = ticks_per_line - 1;
constexpr std::uint32_t sf2_block_bytes = 0x80000;

void fail(const char* message) { throw Fault(message); }

bool interrupt_vector_known(std::uint16_t vector) {
    return vector == 0 || vector == irq2_vector || vector == irq1_vector || vector == timer_vector;
}

bool in_range(std::int64_t value, std::int64_t low, std::int64_t high) { return value >= low && value <= high; }

void validate_processor(const Bus& bus, const Cpu& cpu) {
    if (!bus.memory || bus.vdc.vram.size() != vram_words) fail(message::missing_memory);
    if (cpu.clock_divisor != fast_clock_divisor && cpu.clock_divisor != slow_clock_divisor) {
        fail(message::invalid_cpu_speed);
    }
    if (cpu.irq_sampled > irq_bits || !interrupt_vector_known(cpu.irq_vector)) fail(message::invalid_sampled_irq);
}

void validate_memory_profiles(const Bus& bus) {
    for (const BankKind kind : bus.bank_kind) {
        if (static_cast<std::uint32_t>(kind) > static_cast<std::uint32_t>(BankKind::bram)) {
            fail(message::invalid_bank_kind);
        }
    }
    if (static_cast<std::uint32_t>(bus.system_card) > 2 || static_cast<std::uint32_t>(bus.hucard_profile) > 3) {
        fail(message::invalid_memory_profile);
    }
    if (bus.system_card == SystemCardProfile::none && bus.system_card_powered) {
        fail(message::powered_missing_system_card);
    }
    if (bus.hucard_powered && !bus.hucard_configured) fail(message::powered_missing_hucard);

    bool sf2_checked = false;
    if (bus.hucard_configured) {
        if (bus.system_card != SystemCardProfile::none || bus.hucard_profile == HuCardProfile::none) {
            fail(message::incompatible_profiles);
        }
        validate_hucard_size(bus.hucard_rom_bytes, bus.hucard_profile);
        if (bus.bank_map != hucard_bank_map(bus.hucard_rom_bytes, bus.hucard_profile)) {
            fail(message::invalid_bank_aliases);
        }
        if (bus.hucard_profile == HuCardProfile::sf2) {
            if (bus.mapper_latch > 15 || bus.sf2_rom.size() != hucard_sf2_bytes) fail(message::invalid_sf2_mapper);
            // Banks 00-3F show the ROM's first 512 KiB, banks 40-7F the block
            // the latch selects.
            if (std::memcmp(bus.memory.get(), bus.sf2_rom.data(), sf2_block_bytes) != 0) {
                fail(message::sf2_fixed_rom_mismatch);
            }
            const std::size_t window = sf2_block_bytes + std::size_t{bus.mapper_latch & 3u} * sf2_block_bytes;
            if (std::memcmp(bus.memory.get() + sf2_block_bytes, bus.sf2_rom.data() + window, sf2_block_bytes) != 0) {
                fail(message::sf2_window_mismatch);
            }
            sf2_checked = true;
        }
    } else if (bus.hucard_profile != HuCardProfile::none || bus.hucard_rom_bytes != 0) {
        fail(message::invalid_absent_hucard);
    }
    if (!sf2_checked && (bus.mapper_latch != 0 || !bus.sf2_rom.empty())) fail(message::unexpected_mapper_rom);

    if (bus.arcade_card) {
        const ArcadeCard& card = *bus.arcade_card;
        if (bus.system_card != SystemCardProfile::super || !card.card_ram) fail(message::invalid_arcade_profile);
        if (card.shift_amount > 15 || card.rotate_amount > 15) fail(message::invalid_arcade_shifter);
        for (const ArcadeCardPort& port : card.ports) {
            if (port.base >= 0x1000000 || port.control >= 128) fail(message::invalid_arcade_port);
        }
    }
}

void validate_video_controller(const Vdc& vdc, const Vce& vce, const Cpu& cpu) {
    if (vdc.selected > 31 || vdc.status >= 128 || vdc.sprite_row_count > sprite_rows_max) fail(message::invalid_vdc);
    if (!in_range(vdc.delay, 0, 24) || vdc.phase > 2 || vdc.satb_pending > 1024 || vdc.vram_dma_pending > 262144) {
        fail(message::invalid_vdc_pending);
    }
    if (((vdc.status & vdc_status::busy) != 0) != vdc.busy()) fail(message::inconsistent_vdc_busy);
    if (vdc.sync_start > line_tick_max || !in_range(vdc.fetch_start, fetch_start_min, fetch_start_max) ||
        !in_range(vdc.fetch_end, 0, ticks_per_line)) {
        fail(message::invalid_fetch_clocks);
    }
    for (const SpriteRow& row : vdc.sprite_rows) {
        if (row.sprite > 63 || row.palette_base > 240 || row.palette_base % 16 != 0 ||
            !in_range(row.screen_x, -32, 1023)) {
            fail(message::invalid_sprite_row);
        }
    }
    // The raster counter has no bound: it only returns to 0 when a display
    // phase begins, and vertical timings whose sync and start phases outlast
    // the frame never let one begin, so it counts on frame after frame.
    if (vdc.hclock > line_tick_max || vdc.h_state > 3 || vdc.v_state > 3 || vdc.line_event > 4 || vdc.divider < 2 ||
        vdc.divider > 4 || (vdc.total_lines != 262 && vdc.total_lines != 263) || vdc.line >= vdc.total_lines ||
        vdc.dot >= 684 || vdc.frame_line >= vdc.total_lines) {
        fail(message::invalid_raster_phase);
    }
    if (!in_range(vdc.h_countdown, 1, 1024) || !in_range(vdc.v_countdown, 1, 512) ||
        !in_range(vdc.event_countdown, 0, 2048)) {
        fail(message::invalid_raster_countdown);
    }
    if (vdc.raster_enabled) {
        if (!vdc.enabled || vdc.master_ticks != cpu.ticks) fail(message::raster_clock_mismatch);
        for (const std::uint32_t dots : vdc.h_phase_dots) {
            if (dots < 8 || dots > 1024 || dots % 8 != 0) fail(message::invalid_horizontal_timing);
        }
        const auto& v = vdc.v_phase_lines;
        if (!in_range(v[0], 2, 257) || !in_range(v[1], 1, 512) || v[2] > 255 || !in_range(v[3], 1, 32)) {
            fail(message::invalid_vertical_timing);
        }
        if (vdc.video_output.enabled && !vce.enabled) fail(message::incomplete_video_profile);
    } else if (vdc.video_output.enabled) {
        fail(message::incomplete_video_profile);
    }
}

bool frame_geometry_valid(const VideoFrame& frame) {
    return frame.width <= video_max_width && frame.height <= video_max_height &&
           (frame.width == 0) == (frame.height == 0) &&
           frame.rgb.size() == std::size_t{frame.width} * frame.height * 3;
}

void validate_video_output(const VideoOutput& out, const Cpu& cpu) {
    if (!frame_geometry_valid(out.front) || !frame_geometry_valid(out.back)) fail(message::invalid_frame_geometry);
    const bool latch_ticks_valid = in_range(out.x_latch_tick, -1, line_tick_max) &&
                                   in_range(out.y_latch_tick, -1, line_tick_max) &&
                                   in_range(out.late_byr_tick, -1, line_tick_max);
    const bool visible_valid = out.enabled ? out.back.width != 0 && out.back.height != 0 &&
                                                 (!out.line_active || out.row < out.back.height)
                                           : !out.line_active;
    const bool indices_valid =
        std::all_of(out.line_indices.begin(), out.line_indices.end(), [](std::uint16_t i) { return i < 512; });
    // The row follows the raster counter and has no bound of its own.
    if (out.line_width > video_max_width || out.column > out.line_width ||
        out.completed_ticks > cpu.ticks || !visible_valid || !latch_ticks_valid || !indices_valid) {
        fail(message::invalid_video_latches);
    }
}

void validate_colour_and_input(const Bus& bus) {
    const bool palette_valid =
        std::all_of(bus.vce.palette.begin(), bus.vce.palette.end(), [](std::uint16_t c) { return c <= 511; });
    if (bus.vce.address > 511 || !palette_valid) fail(message::invalid_vce);
    if (bus.joypad.selected > joypad_slots) fail(message::invalid_joypad_port);
    for (const JoypadPad& pad : bus.joypad.pads) {
        if ((pad.buttons != 2 && pad.buttons != 6) || pad.pressed >= joypad_button_masks) {
            fail(message::invalid_joypad);
        }
    }
}

void validate_timer(const Interrupts& irq, const Cpu& cpu) {
    if (irq.mask > irq_bits || irq.external > irq_bits || irq.timer_reload >= 128 || irq.timer_counter >= 128 ||
        irq.timer_phase > timer_period_ticks) {
        fail(message::invalid_interrupts);
    }
    if (irq.enabled && irq.clock != cpu.ticks) fail(message::timer_clock_mismatch);
    if (irq.timer_enabled) {
        if (irq.timer_deadline <= irq.clock || irq.timer_deadline - irq.clock > timer_period_ticks) {
            fail(message::invalid_timer_deadline);
        }
    } else if (irq.timer_deadline != 0) {
        fail(message::stopped_timer_deadline);
    }
}

void validate_sound_clocks(const Bus& bus, const Cpu& cpu) {
    if (bus.audio_output.enabled && bus.audio_output.clock != cpu.ticks) fail(message::pcm_clock_mismatch);
    if (!bus.audio_output.psg_in_step(bus.psg, cpu.ticks)) fail(message::psg_clock_mismatch);
    if (bus.adpcm.enabled && bus.adpcm.master_ticks != cpu.ticks) fail(message::adpcm_clock_mismatch);
    if (bus.cd_control.scsi.enabled && bus.cd_control.scsi.master_ticks != cpu.ticks) {
        fail(message::cd_clock_mismatch);
    }
    const std::uint64_t sample_clock = bus.cd_control.audio.cdda_clock;
    if (sample_clock > cpu.ticks) fail(message::cd_sample_clock_ahead);
    if (sample_clock < cpu.ticks && (bus.audio_output.enabled || bus.cd_control.audio_enabled)) {
        fail(message::cd_sample_clock_mismatch);
    }
}

// The byte of ROM bank `bank` at `offset` as stored: through the HuCard bank
// map, the System Card's 256 KiB image seen four times, the work-RAM mirrors,
// or at its own address. Both machines share the configuration by now.
std::uint32_t rom_storage(const Bus& bus, std::uint32_t bank) {
    return bus.storage_index(bank * bank_bytes, BankKind::rom);
}

}  // namespace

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

void compare_configuration(const Bus& decoded, const Bus& live) {
    if (decoded.bank_kind != live.bank_kind || decoded.wram_mirrors != live.wram_mirrors ||
        decoded.system_card != live.system_card || decoded.system_card_powered != live.system_card_powered ||
        decoded.hucard_configured != live.hucard_configured || decoded.hucard_powered != live.hucard_powered ||
        decoded.hucard_rom_bytes != live.hucard_rom_bytes || decoded.hucard_profile != live.hucard_profile ||
        decoded.bank_map != live.bank_map || static_cast<bool>(decoded.arcade_card) != static_cast<bool>(live.arcade_card)) {
        fail(message::memory_configuration);
    }
    const Vdc& a = decoded.vdc;
    const Vdc& b = live.vdc;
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
    for (std::uint32_t slot = 0; slot < joypad_slots; ++slot) {
        if (p.pads[slot].buttons != q.pads[slot].buttons) fail(message::controller_type);
    }
    if (decoded.sf2_rom != live.sf2_rom) fail(message::mapper_rom_mismatch);
    // The SF2 board's ROM is the mapper ROM compared above; its banks in
    // memory are held to it by the validation.
    if (decoded.hucard_profile != HuCardProfile::sf2) {
        for (std::uint32_t bank = 0; bank < bank_count; ++bank) {
            if (decoded.bank_kind[bank] != BankKind::rom) continue;
            if (std::memcmp(decoded.memory.get() + rom_storage(decoded, bank),
                            live.memory.get() + rom_storage(live, bank), bank_bytes) != 0) {
                fail(message::rom_mismatch);
            }
        }
    }
    validate_audio_configuration(decoded, live);
}

}  // namespace kov::checkpoint
