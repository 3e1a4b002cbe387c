// Section writers of the run report that depend on configuration: the boot
// record, the memory-profile sections, the CD profiles, the audio sections
// and the presentation effects.
#include <array>

#include "frontend/run_report.hpp"
#include "platform/fault.hpp"

namespace kov {

std::string boot_record(const RunChoices& c, const BuildRecord& build) {
    JsonWriter json;
    json.begin_object();
    if (c.form == RunForm::raw_payload) {
        json.field_text("mode", "snapshot");
        json.end_object();
        return json.text();
    }
    const bool hucard = c.form == RunForm::hucard_reset;
    json.field_text("mode", hucard ? "hucard-reset" : "system-card-reset");
    json.field_text("profile", hucard ? c.profile_text
                                      : (c.system_card_profile == SystemCardProfile::super ? "super" : "standard"));
    json.field_text("initialization", "vesk-deterministic-zero-v1");
    json.field("vector_physical", 8190);
    const Cpu& r = build.reset_cpu;
    json.field("pc", r.pc).field("a", r.a).field("x", r.x).field("y", r.y).field("sp", r.sp).field("p", r.p);
    json.field("clock_divisor", r.clock_divisor).field("ticks", 0).field("cycles", 0);
    json.key("mpr").begin_array();
    for (const auto m : r.mpr) json.number(m);
    json.end_array();
    if (hucard) {
        json.field_text("header", c.rom_header.value_or("none"));
        json.field_text("encoding", c.rom_encoding.value_or("linear"));
        json.field("rom_bytes", build.hucard_rom_bytes);
        json.field_bool("cd", false);
        if (c.hucard_profile == HuCardProfile::sf2) json.field("mapper_latch", 0);
        if (c.hucard_profile == HuCardProfile::populous) json.field("cartridge_ram_bytes", 32768);
    } else {
        json.field_text("bram", c.bram_path ? "explicit-image" : "blank-unformatted");
        if (c.arcade_card) json.field_text("arcade_card", "duo");
    }
    json.end_object();
    return json.text();
}

void write_cd_profile_sections(JsonWriter& json, const Bus& bus) {
    const CdControl& cd = bus.cd_control;
    const auto timing = static_cast<std::uint32_t>(cd.timing);
    if (timing > 1) throw Fault("invalid CD timing profile");
    json.key("cd_timing").begin_object().field_text("profile", timing == 0 ? "fixed" : "vesk-distance").end_object();

    const auto subchannel = static_cast<std::uint32_t>(cd.subchannel_profile);
    if (subchannel > 1) throw Fault("invalid CD subchannel profile");
    json.key("cd_subchannel").begin_object().field_text("profile", subchannel == 0 ? "synthesized" : "captured-q");
    if (subchannel == 1) {
        const CdSubchannelState& s = cd.subchannel;
        json.field("samples", s.samples).field("missing", s.missing).field("crc_errors", s.crc_errors);
        json.field_bool("last_valid", s.last_valid).field_bool("position_valid", s.position_valid);
        json.key("sampled_lba");
        if (s.sampled_lba) json.number(*s.sampled_lba);
        else json.null();
        json.key("last").begin_array();
        for (const auto b : s.last) json.number(b);
        json.end_array().key("position").begin_array();
        for (const auto b : s.position) json.number(b);
        json.end_array();
    }
    json.end_object();

    const auto policy = static_cast<std::uint32_t>(cd.unknown_policy);
    if (policy > 2) throw Fault("invalid CD unknown-command policy");
    static constexpr const char* policy_words[] = {"fault", "vesk-good", "nec-invalid"};
    json.key("cd_unknown").begin_object().field_text("policy", policy_words[policy]);
    json.field("accepted_responses", cd.accepted_responses).field("invalid_responses", cd.invalid_responses);
    json.key("opcodes").begin_array();
    for (std::uint32_t op = 0; op < 256; ++op) {
        if (cd.attempts[op] != 0) json.begin_object().field("opcode", op).field("attempts", cd.attempts[op]).end_object();
    }
    json.end_array().key("last_command").begin_array();
    for (std::uint32_t i = 0; i < cd.unknown_command_size && i < cd.unknown_command.size(); ++i) {
        json.number(cd.unknown_command[i]);
    }
    json.end_array().key("origin");
    const CdCommandOrigin& o = cd.unknown_origin;
    if (!o.valid) {
        json.null();
    } else {
        json.begin_object().field("pc", o.pc).field("ticks", o.ticks).key("mpr").begin_array();
        for (const auto m : o.mpr) json.number(m);
        json.end_array();
        json.field("physical_pc", (std::uint32_t{o.pc} & 0x1FFFu) | (std::uint32_t{o.mpr[o.pc >> 13]} << 13));
        json.key("fetch").begin_array();
        for (std::uint32_t i = 0; i < 7; ++i) {
            if ((o.fetch_mask >> i) & 1u) json.number(o.fetch[i]);
            else json.null();
        }
        json.end_array().end_object();
    }
    json.end_object();
}

void write_audio_sections(JsonWriter& json, const ReportInputs& in) {
    const CdAudio& a = in.bus.cd_control.audio;
    json.key("cd_audio").begin_object();
    json.field_bool("enabled", in.bus.cd_control.audio_enabled);
    json.field("state", a.state).field("stop_mode", a.stop_mode).field("start_lba", a.start_lba);
    json.field("current_lba", a.current_lba).field("stop_lba", a.stop_lba).field("seek_start_lba", a.seek_start_lba);
    json.field("deadline", a.deadline).field("seek_deadline", a.seek_deadline);
    json.field("sector_deadline", a.sector_deadline).field("playback_deadline", a.playback_deadline);
    json.field("sectors_played", a.sectors_played).field("commands", a.commands);
    json.field("sector_fraction", a.sector_fraction).field("fader", a.fader);
    json.field("fade_start", a.fade_start).field("fade_duration", a.fade_duration);
    json.end_object();

    // The ADPCM unit carries its enable flag, control byte and clock so far;
    // its other registers and counters read as zero until it is complete.
    const Adpcm& p = in.bus.adpcm;
    json.key("adpcm").begin_object();
    json.field_bool("enabled", p.enabled);
    for (const char* flag : {"playing", "play_pending", "nibble", "end_irq", "half_irq"}) json.field_bool(flag, false);
    json.field("control", p.control);
    for (const char* key : {"dma", "sample_rate", "last_nibble", "address", "read_address", "write_address", "length"}) {
        json.field(key, 0);
    }
    json.field("master_ticks", p.master_ticks);
    for (const char* key : {"read_deadline", "write_deadline", "dma_deadline", "sample_phase", "samples", "reads",
                            "writes", "dma_bytes"}) {
        json.field(key, 0);
    }
    json.end_object();
    // "audio_output" follows only when the machine carries an enabled audio
    // output, which needs Bus::enable_audio_output.
}

const char* presentation_reason_name(std::uint32_t reason) {
    static constexpr std::array<const char*, 14> names = {
        "none",          "first_frame",  "reset",         "missing_reconstruction", "invalid_reconstruction",
        "pixel_mismatch", "scene_change", "extent_change", "epoch_change",           "sequence_gap",
        "clock_gap",     "cut",          "repeated_frame", "view_change"};
    return reason < names.size() ? names[reason] : "unknown";
}

void write_presentation_effects(JsonWriter& json, const DesktopStats& s, PresentationEffectSettings effects) {
    json.key("presentation_effects").begin_object();
    json.field("softness", effects.softness).field("persistence", effects.persistence);
    json.field("sequence", s.sequence).field("completed_ticks", s.completed_ticks).field("epoch", s.epoch);
    json.field_bool("temporal", s.temporal).field_text("reason", presentation_reason_name(s.reason));
    json.end_object();
}

}  // namespace kov
