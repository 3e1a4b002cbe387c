// Section writers of the run report that depend on configuration, shared
// with the development status document: the bus trace, the execution
// policy, the boot record, the memory-profile sections, the CD sections,
// the audio sections and the presentation effects.
#include <array>

#include "frontend/run_report.hpp"
#include "platform/fault.hpp"
#include "sound/audio_rates.hpp"

namespace kov {
namespace {

// A device's stored profile has a word.
template <typename E>
bool known(E value) {
    // Word tables are indexed by the enum's number from 0, so a number has a word exactly when it
    // is below the table's size: with the three unknown-command words, 2 passes and 3 does not.
    // Asking first matters because word_of reads through at(), which would throw std::out_of_range
    // instead of the caller's own Fault.
    return static_cast<std::size_t>(value) < words_of<E>().size();
}

}  // namespace

// Adds up the per-call counters on every request; no totals are kept. Without a trace the result
// is a fixed text holding only the schema and the disabled flag, so a reader must test "enabled"
// before looking for the counters.
std::string bus_trace_section(const BusTrace* trace) {
    if (trace == nullptr) return R"({"schema":1,"enabled":false})";
    std::uint64_t native = 0;
    std::uint64_t interpreted = 0;
    std::uint64_t irq = 0;
    for (const BusTraceCall& call : trace->calls()) {
        native += call.native;
        interpreted += call.interpreted;
        irq += call.irq;
    }
    // Only the call and retired limits can make the window complete. With a call limit of 4, four
    // closed calls and no stop text give true; three calls do so only if the retired count equals
    // its own limit. The event limit is reported but plays no part.
    const BusTraceLimits& limits = trace->limits();
    // A window is complete when it ended at one of its own limits, not
    // cut short by a stop or by the end of the run.
    const bool complete = trace->stop().empty() && !trace->call_open() &&
                          (trace->calls().size() == limits.calls || trace->retired() == limits.retired);
    JsonWriter json;
    json.begin_object().field("schema", 1).field_bool("enabled", true).field("calls", trace->calls().size());
    json.field("events", trace->events().size()).field("call_limit", limits.calls);
    json.field("event_limit", limits.events).field("native", native).field("interpreted", interpreted);
    json.field("irq", irq).field_bool("complete", complete).end_object();
    return json.text();
}

// Separates what was configured from what is in force. The configured tier is written unchanged,
// but once the reference is selected the effective policy reads "interpreter" and the native span
// 0, whatever the settings hold.
std::string execution_policy_section(const RunSettings& s, const RunState& run) {
    const bool selected = run.reference_selected;
    JsonWriter json;
    json.begin_object().field("schema", 1).field_bool("reference_enabled", true).field_bool("selected", selected);
    json.field_text("configured_tier", word_of(s.boot.tier));
    json.field_text("effective_policy", selected ? std::string_view("interpreter") : word_of(s.boot.tier));
    json.field("effective_native_span", selected ? 0 : s.native_span).end_object();
    return json.text();
}

// Describes the machine as it stood at reset: registers come from the CPU copy kept in the build
// record, not from the running one, which is why ticks and cycles can be written as constant
// zeros.
std::string boot_record(const RunSettings& s, const BuildRecord& build) {
    const BootConfiguration& boot = s.boot;
    JsonWriter json;
    json.begin_object();
    // This form has neither a profile nor reset registers to report, so its record ends after the
    // mode. The object has to be closed here as well, because the common ending below is not
    // reached.
    if (boot.form == BootForm::raw_payload) {
        json.field_text("mode", "snapshot");
        json.end_object();
        return json.text();
    }
    const bool hucard = boot.form == BootForm::hucard_reset;
    json.field_text("mode", hucard ? "hucard-reset" : "system-card-reset");
    // The boot form decides which profile is meaningful and so which word table is used. The two
    // enums are numbered independently: number 2 is "sf2" for a HuCard but "super" for a System
    // Card.
    json.field_text("profile", hucard ? word_of(boot.hucard_profile) : word_of(boot.system_card_profile));
    json.field_text("initialization", "vesk-deterministic-zero-v1");
    json.field("vector_physical", 8190);
    const Cpu& r = build.reset_cpu;
    json.field("pc", r.pc).field("a", r.a).field("x", r.x).field("y", r.y).field("sp", r.sp).field("p", r.p);
    json.field("clock_divisor", r.clock_divisor).field("ticks", 0).field("cycles", 0);
    json.key("mpr").begin_array();
    for (const auto m : r.mpr) json.number(m);
    json.end_array();
    if (hucard) {
        json.field_text("header", word_of(s.machine.rom_header));
        json.field_text("encoding", word_of(s.machine.rom_encoding));
        json.field("rom_bytes", build.hucard_rom_bytes);
        json.field_bool("cd", false);
        // The latch is a constant here because this is the reset record; write_cartridge reports
        // the value held by the bus. The base profile gets neither of these two keys.
        if (boot.hucard_profile == HuCardProfile::sf2) json.field("mapper_latch", 0);
        if (boot.hucard_profile == HuCardProfile::populous) json.field("cartridge_ram_bytes", 32768);
    } else {
        // Records only whether an image path was configured, not the path itself. The Arcade Card
        // key is left out entirely when none is configured.
        json.field_text("bram", s.machine.bram_path ? "explicit-image" : "blank-unformatted");
        if (s.machine.arcade_card) json.field_text("arcade_card", word_of(*s.machine.arcade_card));
    }
    json.end_object();
    return json.text();
}

// Adds a section only for the two HuCard profiles with extra cartridge state; in other cases the
// key is missing rather than null. The latch is read from the bus at the time of writing, and the
// RAM size is 32768 for populous and 0 for sf2.
void write_cartridge(JsonWriter& json, const ReportInputs& in) {
    const BootConfiguration& boot = in.settings.boot;
    if (boot.form != BootForm::hucard_reset ||
        (boot.hucard_profile != HuCardProfile::sf2 && boot.hucard_profile != HuCardProfile::populous)) {
        return;
    }
    json.key("cartridge").begin_object().field_text("profile", word_of(boot.hucard_profile));
    json.field("mapper_latch", in.bus.mapper_latch()).field("rom_bytes", in.build.hucard_rom_bytes);
    json.field("ram_bytes", boot.hucard_profile == HuCardProfile::populous ? 32768 : 0).end_object();
}

// Goes by the card present on the bus, not by the configured option. The early return also guards
// the dereference that follows.
void write_arcade_card(JsonWriter& json, const Bus& bus) {
    if (!bus.arcade_card()) return;
    const ArcadeCard& card = *bus.arcade_card();
    json.key("arcade_card").begin_object().field_text("profile", word_of(ArcadeCardModel::duo));
    json.field("ram_bytes", ArcadeCard::ram_bytes);
    json.field("shift_register", card.shift_register).field("shift_amount", card.shift_amount);
    json.field("rotate_amount", card.rotate_amount).field("reads", card.reads).field("writes", card.writes);
    json.key("ports").begin_array();
    for (std::uint32_t i = 0; i < 4; ++i) {
        const ArcadeCardPort& port = card.ports[i];
        json.begin_object().field("base", port.base).field("offset", port.offset);
        json.field("increment", port.increment).field("control", port.control);
        // The card itself works out the address for port i, so the report does not duplicate the
        // rule that combines the port's fields.
        json.field("effective_address", card.effective_address(i)).end_object();
    }
    json.end_array().end_object();
}

// Nothing is written unless raster is enabled. The bus holds the access mode as a flag, which is
// turned back into the option's enum so that the report uses the same word as the command line.
// The wait count is kept by the CPU, hence the extra parameter.
void write_vdc_access(JsonWriter& json, const Bus& bus, const Cpu& cpu) {
    const Vdc& v = bus.vdc;
    if (!v.raster_enabled) return;
    json.key("vdc_access").begin_object();
    json.field_text("profile", word_of(v.queued_access ? VdcAccess::queued : VdcAccess::immediate));
    json.field_bool("pending_read", v.pending_read).field_bool("pending_write", v.pending_write);
    json.key("delay").signed_number(v.delay);
    json.field("phase", v.phase).field("wait_ticks", cpu.vdc_wait_ticks).end_object();
}

// The section appears once either counter is nonzero, so a run without sense activity has no such
// key. It may then still carry a pending record without a failed address.
void write_cd_sense(JsonWriter& json, const Bus& bus) {
    const CdControl& cd = bus.cd_control;
    if (cd.sense_commands == 0 && cd.sense_errors == 0) return;
    const CdSense& p = cd.pending_sense;
    json.key("cd_sense").begin_object().field("commands", cd.sense_commands).field("errors", cd.sense_errors);
    json.key("pending").begin_object().field("key", p.key).field("asc", p.asc).field("ascq", p.ascq);
    json.field("fru", p.fru).key("failed_lba");
    // Null marks an absent address; writing 0 instead would be indistinguishable from sector 0.
    if (p.failed_lba) json.number(*p.failed_lba);
    else json.null();
    json.end_object().end_object();
}

// Writes straight into the caller's document while checking, so a Fault from a later check leaves
// the earlier sections already written and the document unfinished. The text must then be
// discarded.
void write_cd_profile_sections(JsonWriter& json, const Bus& bus) {
    const CdControl& cd = bus.cd_control;
    // Stored profiles are checked against their word lists before they are
    // named, timing first, then subchannel, then the unknown-command policy.
    if (!known(cd.timing)) throw Fault("invalid CD timing profile");
    json.key("cd_timing").begin_object().field_text("profile", word_of(cd.timing)).end_object();

    if (!known(cd.subchannel_profile)) throw Fault("invalid CD subchannel profile");
    json.key("cd_subchannel").begin_object().field_text("profile", word_of(cd.subchannel_profile));
    // Sample counters and the captured bytes are reported only for this profile; a synthesized
    // subchannel yields the profile word alone.
    if (cd.subchannel_profile == CdSubchannelProfile::captured_q) {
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

    if (!known(cd.unknown_policy)) throw Fault("invalid CD unknown-command policy");
    json.key("cd_unknown").begin_object().field_text("policy", word_of(cd.unknown_policy));
    json.field("accepted_responses", cd.accepted_responses).field("invalid_responses", cd.invalid_responses);
    json.key("opcodes").begin_array();
    // The list is sparse: opcodes never attempted are skipped, so each entry must carry its own
    // number. If only opcode 5 was tried, twice, the array has one entry with opcode 5 and
    // attempts 2.
    for (std::uint32_t op = 0; op < 256; ++op) {
        if (cd.attempts[op] != 0) json.begin_object().field("opcode", op).field("attempts", cd.attempts[op]).end_object();
    }
    json.end_array().key("last_command").begin_array();
    // The recorded size is bounded by the buffer's own size too, so a count larger than the buffer
    // cannot cause a read past its end.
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
        // Translated with the mapping registers saved alongside the command, not the CPU's current
        // ones, which may have been changed since.
        json.field("physical_pc", mapped_address(o.mpr, o.pc));
        json.key("fetch").begin_array();
        for (std::uint32_t i = 0; i < o.fetch.size(); ++i) {
            // Bit i of the mask tells whether byte i was recorded. Gaps become null so that
            // positions are kept: a mask of 5 over three bytes gives a number, null, and a number.
            if ((o.fetch_mask >> i) & 1u) json.number(o.fetch[i]);
            else json.null();
        }
        json.end_array().end_object();
    }
    json.end_object();
}

// The CD audio and ADPCM objects are written in every case, with their own enabled flags, while
// the output object depends on the output being enabled.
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

    const Adpcm& p = in.bus.adpcm;
    json.key("adpcm").begin_object();
    json.field_bool("enabled", p.enabled).field_bool("playing", p.playing).field_bool("play_pending", p.play_pending);
    json.field_bool("nibble", p.nibble).field_bool("end_irq", p.end_irq).field_bool("half_irq", p.half_irq);
    json.field("control", p.control).field("dma", p.dma).field("sample_rate", p.sample_rate);
    json.field("last_nibble", p.last_nibble).field("address", p.address).field("read_address", p.read_address);
    json.field("write_address", p.write_address).field("length", p.length).field("master_ticks", p.master_ticks);
    json.field("read_deadline", p.read_deadline).field("write_deadline", p.write_deadline);
    json.field("dma_deadline", p.dma_deadline).field("sample_phase", p.sample_phase).field("samples", p.samples);
    json.field("reads", p.reads).field("writes", p.writes).field("dma_bytes", p.dma_bytes);
    json.end_object();

    const AudioOutput& o = in.bus.audio_output;
    // Both earlier objects are closed by now, so returning here leaves the document well formed.
    // It also means "enabled" below can be a constant true.
    if (!o.enabled) return;
    json.key("audio_output").begin_object();
    json.field_bool("enabled", true).field("sample_rate", o.output_rate()).field("channels", 2);
    json.field("frames", o.frames).field("psg_nonzero", o.psg_nonzero).field("adpcm_nonzero", o.adpcm_nonzero);
    json.field("cdda_nonzero", o.cdda_nonzero).field("mixed_nonzero", o.mixed_nonzero).field("peak", o.peak);
    json.field("pcm_hash", o.pcm_hash).field("discarded_frames", o.discarded_frames);
    json.field("wav_frames", in.wav_frames).field_bool("wav_truncated", in.wav_truncated);
    // The legacy timing adds no key, so a missing "timing" is how that choice shows in the report.
    if (o.timing() == AudioTiming::vesk) json.field_text("timing", "vesk-v1");
    if (o.profile() == AudioProfile::filtered) {
        const AudioProcessingStats stats = o.processing_stats();
        json.key("processing").begin_object().field_text("profile", "filtered-v1");
        json.field("source_rate", cd_sample_rate_hz).field("source_frames", stats.source_frames);
        json.field("raw_pcm_hash", stats.raw_pcm_hash);
        json.field("raw_peak", stats.raw_peak).field("raw_mixed_nonzero", stats.raw_mixed_nonzero);
        // Derived from the output rate: 48000 differs from the CD rate and names the sinc
        // resampler, while 44100 equals it and gives "identity".
        json.field_text("resampler", o.output_rate() == resampled_rate_hz ? "sinc64-q30-v1" : "identity");
        json.field("latency_source_frames", stats.latency_source_frames).field_bool("tail_flushed", false);
        json.end_object();
    }
    // The presence of host statistics stands for an open device, and the same pointer decides
    // below whether the host object is written.
    json.field_bool("device_open", in.audio_host != nullptr);
    json.field_bool("fast_forward_muted", in.settings.desktop.unthrottled);
    if (in.audio_host != nullptr) {
        const AudioHostStats& h = *in.audio_host;
        json.key("host").begin_object().field("submitted_frames", h.submitted_frames);
        json.field("dropped_frames", h.dropped_frames).field("clears", h.clears).field("pauses", h.pauses);
        json.field("queued_frames", h.queued_frames).field("peak_queue_frames", h.peak_queue_frames);
        // The rates and format of the device are added only for the filtered profile; with raw
        // output the host object ends after the queue figures.
        if (o.profile() == AudioProfile::filtered) {
            json.field("input_rate", h.input_rate).field("device_rate", h.device_rate);
            json.field("device_channels", h.device_channels).field("device_format", h.device_format);
        }
        json.end_object();
    }
    json.end_object();
}

// The reason number is the index, so the order of the names is significant: 7 gives
// "extent_change", and inserting a name in the middle would shift all that follow. The table
// covers 0 to 13; 14 and above become "unknown" instead of reading outside it.
const char* presentation_reason_name(std::uint32_t reason) {
    static constexpr std::array<const char*, 14> names = {
        "none",          "first_frame",  "reset",         "missing_reconstruction", "invalid_reconstruction",
        "pixel_mismatch", "scene_change", "extent_change", "epoch_change",           "sequence_gap",
        "clock_gap",     "cut",          "repeated_frame", "view_change"};
    return reason < names.size() ? names[reason] : "unknown";
}

// Combines two sources: softness and persistence are the configured settings, while the sequence,
// ticks, epoch, temporal flag and reason come from the desktop's statistics.
void write_presentation_effects(JsonWriter& json, const DesktopStats& s, PresentationEffectSettings effects) {
    json.key("presentation_effects").begin_object();
    json.field("softness", effects.softness).field("persistence", effects.persistence);
    json.field("sequence", s.sequence).field("completed_ticks", s.completed_ticks).field("epoch", s.epoch);
    json.field_bool("temporal", s.temporal).field_text("reason", presentation_reason_name(s.reason));
    json.end_object();
}

}  // namespace kov
