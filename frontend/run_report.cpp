// The run report's top level, in its fixed key order. Every string written
// is fixed text, a validated option word or lower-case hexadecimal.
#include "frontend/run_report.hpp"

#include "core/opcode_table.hpp"
#include "frontend/developer_checkpoints.hpp"

namespace kov {
namespace {

// Appends its members straight into the object build_run_report has already opened, so the
// registers and counters become top-level keys and there is no enclosing "cpu" object. Calling it
// with no object open would leave the keys without a parent.
void write_processor(JsonWriter& json, const ReportInputs& in) {
    const Cpu& cpu = in.cpu;
    json.field("pc", cpu.pc).field("a", cpu.a).field("x", cpu.x).field("y", cpu.y).field("sp", cpu.sp);
    json.field("p", cpu.p).field("ticks", cpu.ticks).field("cycles", cpu.cycles);
    json.field("clock_divisor", cpu.clock_divisor).field("native_steps", cpu.native_steps);
    json.field("interpreter_steps", cpu.interpreter_steps).field("native_block_steps", cpu.native_block_steps);
    json.field("interpreter_block_steps", cpu.interpreter_block_steps).field("block_bytes", cpu.block_bytes);
    json.field("irq_entries", cpu.irq_entries).field("irq_vector", cpu.irq_vector);
    // Only the low three bits of the stored mask are reported, so a stored 0xFF appears as 7.
    json.field("rti_steps", cpu.rti_steps).field("irq_mask", in.bus.interrupts.mask & 7u);
    json.field("irq_requests", in.bus.irq_requests()).field("input_events_applied", in.run.input_cursor);
    json.field("guard_misses", cpu.guard_misses).field("mpr_latch", cpu.mpr_latch);
    json.key("mpr").begin_array();
    for (const auto m : cpu.mpr) json.number(m);
    json.end_array();
    // The test is on the mark, not the value: an option typed with its default value still
    // produces the section, which comparing native_span with the default would miss. Readers must
    // treat the key as optional.
    if (in.settings.native_span_given) {
        const NativeSpanCounters& n = in.run.native_span;
        // The schema, protocol, supported and local_continuations values are literals in this
        // block, limit echoes the setting, and the other counts come from run.native_span.
        json.key("native_dispatch").begin_object().field("schema", 1).field_text("protocol", "per_instruction_v1");
        json.field_bool("supported", false).field("limit", in.settings.native_span);
        json.field("batches", n.batches).field("generated_calls", n.generated_calls);
        json.field("native_completed", n.native_completed).field("interpreted_completed", n.interpreted_completed);
        json.field("local_continuations", 0).field("max_completed", n.max_completed).end_object();
    }
    // The array has longest_instruction entries whatever opcode sits at pc, so with a shorter
    // instruction the last entries are simply the bytes that follow it.
    json.key("instruction_bytes").begin_array();
    for (std::uint32_t i = 0; i < longest_instruction; ++i) {
        // The cast keeps the address within 16 bits: with pc at 0xFFFF, i = 1 gives 0x10000, which
        // becomes 0x0000. Each byte is then mapped on its own, so an instruction that straddles
        // two mapped pages has both parts read through the right mpr entry.
        const auto logical = static_cast<std::uint16_t>(cpu.pc + i);
        const std::uint32_t value = in.bus.peek(mapped_address(cpu.mpr, logical));
        // Bit 8 of the peek result marks a readable byte and the low eight bits carry it. 0x1A9 is
        // written as 169 and 0x100 as 0, while a value without the bit becomes null, so an
        // unreadable address can't be mistaken for a zero byte.
        if ((value & 0x100u) != 0) json.number(value & 0xFFu);
        else json.null();
    }
    json.end_array();
}

void write_capture_window(JsonWriter& json, std::uint64_t requested_start_frame, const RunState& run) {
    json.key("code_capture_window").begin_object().field("requested_start_frame", requested_start_frame);
    json.field_bool("started", run.capture_started);
    // One entry has to name std::pair so that the list's element type can be deduced; the plain
    // braced entries convert to that type.
    for (const auto& [name, value] :
         {std::pair{"actual_start_frame", run.capture_start_frames}, {"actual_start_ticks", run.capture_start_ticks},
          {"native_steps_before", run.capture_start_native_steps},
          {"interpreter_steps_before", run.capture_start_interpreter_steps}}) {
        json.key(name);
        // The keys stay present before the capture opens, with null as their value. That keeps a
        // capture that began at tick 0 distinct from one that never began.
        if (run.capture_started) json.number(value);
        else json.null();
    }
    json.end_object();
}

// Both objects opened here are closed before the helper writers run, so the sense, profile, audio
// and capture sections become siblings of "scsi" at the top level. Their order of calls is the key
// order of the report.
void write_cd(JsonWriter& json, const ReportInputs& in) {
    const CdControl& cd = in.bus.cd_control;
    json.key("cd_control").begin_object().field_bool("enabled", cd.enabled);
    json.field_bool("bram_seeded", in.build.bram_seeded).field_bool("bram_unlocked", cd.bram_unlocked);
    json.field("irq_enable", cd.irq_enable).field("irq_active", cd.irq_active).field_bool("ack", cd.ack);
    json.field("reset", cd.reset).field("reads", cd.reads).field("writes", cd.writes);
    json.field("bram_changes", cd.bram_changes).end_object();

    const Scsi& s = cd.scsi;
    json.key("scsi").begin_object().field_bool("enabled", s.enabled);
    json.field_text("profile", "clocked control, TOC and read-only sector streaming; deterministic 1x access");
    json.field("phase", s.phase).field("signals", s.signals).field("host_latch", s.host_latch);
    json.field("drive_data", s.drive_data).field("master_ticks", s.master_ticks).field("event", s.event);
    json.field("deadline", s.deadline).field("auto_ack_deadline", s.auto_ack_deadline);
    json.field("response_length", s.response_length).field("response_index", s.response_index);
    // Several counters in the "scsi" object, from here on, live in CdControl and not in Scsi, so
    // look for them through cd.
    json.field("toc_replies", cd.toc_replies).field("data_bytes_acked", cd.data_bytes_acked);
    json.field_bool("provider_attached", cd.provider != nullptr).field_bool("read_active", s.read_active);
    json.field("load_lba", s.load_lba).field("load_remaining", s.load_remaining);
    json.field("load_deadline", s.load_deadline).field("current_lba", s.current_lba);
    json.field("read_commands", cd.read_commands).field("sectors_read", cd.sectors_read);
    json.field("read_retries", cd.read_retries).field("read_errors", cd.read_errors);
    json.field_bool("reference_unknown_status", cd.unknown_policy == CdUnknownCommandPolicy::vesk_good);
    // These two keys differ from their sources: unknown_commands carries accepted_responses and
    // invalid_commands carries invalid_responses.
    json.field("unknown_commands", cd.accepted_responses).field("invalid_commands", cd.invalid_responses);
    json.field("cd_audio_state", cd.audio.state).field("cd_audio_lba", cd.audio.current_lba);
    json.field("cd_audio_commands", cd.audio.commands).field("command_size", s.command_size);
    json.key("last_command").begin_array();
    // The second bound keeps the index inside the array even if the recorded size exceeds its
    // capacity. A size of 6 lists the first six bytes, and a size of 0 leaves an empty array.
    for (std::uint32_t i = 0; i < s.last_command_size && i < s.last_command.size(); ++i) json.number(s.last_command[i]);
    json.end_array().end_object();

    write_cd_sense(json, in.bus);
    write_cd_profile_sections(json, in.bus);
    write_audio_sections(json, in);
    // This tests whether a start frame was given, not its value, so a requested frame 0 still gets
    // its section.
    if (in.settings.capture.start_frame) write_capture_window(json, *in.settings.capture.start_frame, in.run);
}

void write_devices(JsonWriter& json, const ReportInputs& in) {
    const Bus& bus = in.bus;
    const Joypad& j = bus.joypad;
    json.key("joypad").begin_object().field_bool("enabled", j.enabled);
    json.field_text("profile", "Vesk-reference latched two/six-button protocol");
    json.field_bool("japanese", j.japanese).field_bool("cd", j.cd).field_bool("multitap", j.multitap);
    json.field_bool("sel", j.sel).field_bool("clr", j.clr).field_bool("extra", j.extra);
    json.field("selected", j.selected).field("latched", j.latched).field("reads", j.reads).field("writes", j.writes);
    json.key("pads").begin_array();
    // Pads carry no number of their own; the position in the array identifies them. All entries
    // are written, whether or not multitap is on.
    for (const JoypadPad& pad : j.pads) json.begin_object().field("buttons", pad.buttons).field("pressed", pad.pressed).end_object();
    json.end_array().end_object();

    const auto& toc = bus.cd_control.toc;
    // The same keys appear with or without a table of contents. Without one the digest is empty
    // and both numbers are 0, so "attached" has to be read first.
    json.key("toc").begin_object().field_bool("attached", toc.has_value());
    json.field_text("image_sha256", toc ? toc->image_sha256 : "");
    json.field("track_count", toc ? toc->track_count : 0).field("leadout_lba", toc ? toc->leadout_lba : 0);
    json.end_object();

    const Vdc& v = bus.vdc;
    json.key("vdc").begin_object().field_bool("enabled", v.enabled).field_text("profile", "functional synchronous single VDC");
    json.field("selected", v.selected).field("mawr", v.reg(0)).field("marr", v.reg(1));
    json.field("read_buffer", v.read_buffer).field("cr", v.reg(5)).field("reads", v.reads).field("writes", v.writes);
    // The "vdc" object also holds the counters of the PSG, ADPCM and VCE, which come from their
    // own devices on the bus.
    json.field("psg_writes", bus.psg.writes).field("adpcm_reads", bus.adpcm.reads);
    json.field("adpcm_writes", bus.adpcm.writes).field("adpcm_dma_bytes", bus.adpcm.dma_bytes);
    json.field("vce_writes", bus.vce.writes).field("dma_words", v.dma_words).field("satb_words", v.satb_words);
    json.field("vram_changes", v.vram_changes).end_object();

    json.key("raster").begin_object().field_bool("enabled", v.raster_enabled).field("master_ticks", v.master_ticks);
    json.field("hclock", v.hclock).field("line", v.line).field("dot", v.dot).field("frames", v.frames);
    json.field("divider", v.divider).field("total_lines", v.total_lines).field("vblank_events", v.vblank_events);
    json.field("rcr_events", v.rcr_events).field("status", v.status).field_bool("irq1", v.irq1).end_object();

    const VideoOutput& out = v.video_output;
    json.key("video_output").begin_object();
    // This is the configured mode, whereas the members after it describe what the output has
    // actually produced.
    json.field_bool("continuous", in.settings.machine.video_output == VideoOutputMode::continuous);
    json.field("frames", out.frames).field("completed_ticks", out.completed_ticks).field("lines", out.lines);
    json.field("pixels", out.pixels).field("width", out.front.width).field("height", out.front.height).end_object();
}

}  // namespace

// The null test must come first, since compiled() is called through the pointer. The adapter's
// text is inserted as the member's value, so status_json has to return one complete JSON value.
void write_title_adapter(JsonWriter& json, const RunState& run) {
    if (run.title_runtime != nullptr && run.title_runtime->compiled()) {
        json.key("title_adapter").raw(run.title_runtime->status_json());
    }
}

// The first match wins, so a run that was closed and also has a fault text reports "window_closed"
// or "dev_quit", not "bus_fault". dev_quit matters only once run.closed is set.
const char* stop_reason(const RunState& run, bool dev_quit) {
    if (run.closed) return dev_quit ? "dev_quit" : "window_closed";
    if (run.wall) return "wall_limit";
    if (!run.fault_text.empty()) return "bus_fault";
    // Here an outcome other than executed names the reason itself. "step_limit" is therefore what
    // remains when nothing above applied; no step count is checked.
    if (run.last_outcome != Exit::executed) return exit_name(run.last_outcome);
    return "step_limit";
}

const char* scope_text(const BootConfiguration& boot, bool resumed) {
    if (resumed) return "Developer checkpoint continuation; imported prefix is not new execution";
    // There is no default case: raw_payload leaves the switch for the shared sentence below, and a
    // new boot form without its own case would get that sentence too.
    switch (boot.form) {
        case BootForm::hucard_reset:
            return boot.hucard_profile == HuCardProfile::base
                       ? "Base HuCard reset-vector boot; deterministic reference initialization; not hardware "
                         "power-on certification"
                       : "Enhanced HuCard reset-vector boot; deterministic reference initialization; not hardware "
                         "power-on certification";
        case BootForm::system_card_reset:
            return "System Card reset-vector boot; deterministic reference initialization; not hardware power-on "
                   "certification";
        case BootForm::raw_payload:
            break;
    }
    return "IPL-entry CPU/device sandbox; not authentic reset or game certification";
}

// The result refers to the bus, processor, run, settings and build instead of copying them. They
// must outlive it, and the report shows their state when build_run_report runs, not when this was
// called.
ReportInputs report_inputs(const Bus& bus, const Cpu& cpu, const RunState& run, const RunSettings& settings,
                           const BuildRecord& build, const LoopHosts& hosts) {
    // The values are matched to ReportInputs by position, so a member added or moved there needs
    // the same change here. The closing empty braces leave bus_trace_sha256 empty; it has to be
    // filled in before the report is built for a digest to appear.
    return {bus, cpu, run, settings, build, hosts.desktop_stats(), hosts.effect_settings(), hosts.audio_stats(),
            hosts.wav_frames(), hosts.wav_truncated(), {}};
}

std::string build_run_report(const ReportInputs& in) {
    const RunState& run = in.run;
    JsonWriter json;
    json.begin_object();
    // The trace section is written even for a null trace, while the digest key after it exists
    // only when there is a trace.
    json.key("bus_trace").raw(bus_trace_section(run.trace));
    if (run.trace != nullptr) json.field_text("bus_trace_sha256", in.bus_trace_sha256);
    json.field_text("scope", scope_text(in.settings.boot, run.checkpoint_origin.has_value()));
    if (in.settings.checkpoint.directory) {
        json.key("checkpoint").raw(checkpoint_section(run, in.cpu, in.settings));
    }
    write_title_adapter(json, run);
    if (in.settings.development.reference) {
        json.key("execution_policy").raw(execution_policy_section(in.settings, run));
    }
    if (in.settings.boot.form != BootForm::raw_payload) json.key("boot").raw(boot_record(in.settings, in.build));
    write_cartridge(json, in);
    write_arcade_card(json, in.bus);
    write_vdc_access(json, in.bus, in.cpu);
    // The null test guards runs without a development server, which count as not having asked to
    // quit.
    json.field_text("stop", stop_reason(run, run.dev != nullptr && run.dev->quit_requested()));
    write_processor(json, in);
    write_cd(json, in);
    write_devices(json, in);

    const DesktopStats& d = in.desktop;
    json.key("desktop").begin_object();
    json.field("presented", d.presented).field("polls", d.polls).field("focus_losses", d.focus_losses);
    json.field("gamepad_connections", d.gamepad_connections).field("resize_events", d.resize_events);
    json.field("pacing_resets", d.pacing_resets).field("pacing_late_rebases", d.pacing_late_rebases);
    json.field("pacing_last_lateness_ns", d.pacing_last_lateness_ns);
    json.field("pacing_max_lateness_ns", d.pacing_max_lateness_ns);
    json.field("pacing_discontinuities", d.pacing_discontinuities).field("keyboard_events", d.keyboard_events);
    json.field("gamepad_events", d.gamepad_events).field("input_pulses", d.input_pulses);
    json.field("unmapped_key_down", d.unmapped_key_down).field("last_unmapped_scancode", d.last_unmapped_scancode);
    // Called while "desktop" is still open, so the effect members land inside that object.
    write_presentation_effects(json, d, in.effects);
    json.end_object();

    json.key("development").begin_object().field_bool("enabled", run.dev != nullptr);
    // The port is asked of the running server because a configured 0 means the system picks one. A
    // reported 0 goes with "enabled" being false.
    json.field("port", run.dev != nullptr ? run.dev->port() : 0);
    json.field_bool("memory_write_enabled", in.settings.development.memory_write);
    json.field("memory_write_requests", run.dev_write_requests);
    json.field("memory_bytes_changed", run.dev_bytes_changed).end_object();
    // Closes the root object, which must happen before the text is taken.
    json.end_object();
    return json.text() + "\n";
}

}  // namespace kov
