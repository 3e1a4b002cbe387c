// A save only reads the machine (bringing its devices up to the processor's
// tick changes nothing a guest or a checkpoint sees); a load decodes into a
// fresh machine, checks it against this run's script and limits, and only
// then moves it over the live one, so a refused load leaves the run as it
// was.
#include "frontend/developer_checkpoints.hpp"

#include <limits>

#include "diagnostics/title_audit_lines.hpp"
#include "frontend/json_writer.hpp"
#include "platform/fault.hpp"
#include "platform/utf8_path.hpp"

namespace kov {
namespace {

// Each refusal text below is thrown from one place only, so the message alone tells which check
// stopped a save, a load or a continuation.
constexpr const char* identity_changed = "checkpoint source files changed since startup";
constexpr const char* desktop_input = "release local desktop input before checkpoint I/O; use TCP/script inputs";
constexpr const char* trace_attached = "checkpoint load cannot change an attached bus trace window";
constexpr const char* reference_selected = "checkpoint load cannot change a selected reference window";
constexpr const char* not_fresh =
    "checkpoint load requires a fresh execution window without retirements, capture or BRAM export";
constexpr const char* allowance_overflow = "checkpoint tick allowance overflows";
constexpr const char* cursor_exceeds = "checkpoint input cursor exceeds bound recipe";
constexpr const char* controller_disagrees = "checkpoint controller state disagrees with bound host input cursor";
constexpr const char* cursor_precedes = "checkpoint applied input cursor precedes its guest time";
constexpr const char* destination_mismatch = "checkpoint continuation destination package/recipe mismatch";

// The last presented frame after a load: no real count, so the restored
// frame is presented at the next host service.
constexpr std::uint64_t present_anew = std::numeric_limits<std::uint64_t>::max();

}  // namespace

// The identity is computed afresh from the recipe on each call, so a source that changed after
// start-up stops both save and load. Neither of them has formed the checkpoint path yet when this
// throws.
void checkpoint_io_guard(const CheckpointContext& context, const LoopHosts& hosts) {
    if (compute_host_identity(context.recipe) != context.identity) throw Fault(identity_changed);
    // Desktop input is never saved: a checkpoint taken or restored while a
    // key is held would continue differently from its file.
    if (!hosts.checkpoint_input_quiescent()) throw Fault(desktop_input);
}

// The cursor counts script events already applied, so the last applied one is events[cursor - 1],
// and at zero the starting buttons stand in for it. load() passes the decoded processor and pads
// here, not the live ones.
void check_input_cursor(const Cpu& cpu, const CheckpointHostState& host, bool joypad_enabled,
                        const std::array<std::uint16_t, 5>& pressed, const std::vector<InputEvent>& events,
                        const std::array<std::uint16_t, 5>& buttons) {
    const std::uint64_t cursor = host.input_applied;
    // Must come before the indexing below. A cursor equal to the size is valid and means that the
    // whole script has been applied: with 3 events, cursor 3 reads events[2] and cursor 4 is
    // refused.
    if (cursor > events.size()) throw Fault(cursor_exceeds);
    // An event's masks give the complete state of the five pads rather than a change to it, so
    // earlier events need no replay.
    std::array<std::uint16_t, 5> expected = buttons;
    if (cursor != 0) {
        for (std::size_t slot = 0; slot < 5; ++slot) {
            expected[slot] = static_cast<std::uint16_t>(events[cursor - 1].masks[slot]);
        }
    }
    for (std::size_t slot = 0; slot < 5; ++slot) {
        const bool scripted_agrees = host.scripted[slot] == expected[slot];
        // What the pads hold must be the script's buttons joined with the remote ones: scripted
        // 0x01 and remote 0x08 require pressed 0x09. With the joypad disabled the pressed masks
        // are not compared, but the scripted masks still have to agree.
        const bool pressed_agrees = !joypad_enabled || (expected[slot] | host.remote[slot]) == pressed[slot];
        if (!scripted_agrees || !pressed_agrees) throw Fault(controller_disagrees);
    }
    // An applied event cannot lie in the guest's future. If the last applied event has tick 1000,
    // a restored clock of 999 is refused and 1000 passes.
    if (cursor != 0 && cpu.ticks < events[cursor - 1].tick) throw Fault(cursor_precedes);
}

// Machine and processor are parameters because the two callers differ: save passes the live ones,
// load the decoded ones before they are moved. The WAV frame count comes from the file's host part
// instead.
std::string checkpoint_result_json(const CheckpointFile& file, const Bus& bus, const Cpu& cpu) {
    JsonWriter json;
    json.begin_object().field("schema", 1).field_text("sha256", file.sha256);
    json.field_text("payload_sha256", file.payload_sha256).field("ticks", cpu.ticks);
    json.field("frame", bus.vdc.video_output.frames).field("native_steps", cpu.native_steps);
    json.field("interpreter_steps", cpu.interpreter_steps).field("source_wav_frames", file.host.source_wav_frames);
    json.field("pending_pcm_frames", bus.audio_output.pending_pcm_frames).end_object();
    return json.text();
}

// A permit joins a source identity to a destination identity. Only the destination is compared
// here; load() uses the source later as the identity that the file must carry.
CheckpointContinuation accept_continuation(const CheckpointSettings::Continuation& settings,
                                           const std::string& identity) {
    CheckpointContinuation permit =
        read_checkpoint_continuation(path_from_utf8(settings.permit_path), settings.permit_sha256);
    if (permit.destination_identity != identity) throw Fault(destination_mismatch);
    return permit;
}

// Besides the machine, the file needs the host's part of the run: script masks and cursor, remote
// masks, memory write counters and the next service time. load() puts these back, so a field added
// here needs its counterpart there.
std::string DeveloperCheckpoints::save(const std::string& name) {
    checkpoint_io_guard(context, hosts);
    const std::filesystem::path path = checkpoint_path(context.directory, name);
    CheckpointHostState host;
    host.scripted = run.scripted_masks;
    // Without a development server there are no remote masks to take, and the field keeps its
    // initial value.
    if (run.dev != nullptr) host.remote = run.dev->input_masks();
    host.input_applied = run.input_cursor;
    host.memory_requests = run.dev_write_requests;
    host.memory_changes = run.dev_bytes_changed;
    host.source_wav_frames = hosts.wav_frames();
    host.next_poll = run.next_service;
    // A compiled adapter is bound to every checkpoint, with its state
    // (none in pristine mode).
    const TitleAdapterRuntime* const title = run.title_runtime;
    if (title != nullptr && title->compiled()) {
        host.adapter = CheckpointAdapterState{title->binding_digest(), title->checkpoint_state()};
    }
    const CheckpointFile saved = save_checkpoint_file(path, context.identity, bus, cpu, host);
    return checkpoint_result_json(saved, bus, cpu);
}

std::string DeveloperCheckpoints::load(const std::string& name) {
    if (run.trace_attached) throw Fault(trace_attached);
    if (run.reference_selected) throw Fault(reference_selected);
    // The load replaces counters and clocks that these outputs were built on, so nothing may have
    // been retired or recorded yet. The test of checkpoint_origin also refuses a second load in
    // the same run, even when the first restored a machine with zero steps. Asking for a BRAM
    // export rules out loading for the whole run.
    const bool fresh = cpu.native_steps == 0 && cpu.interpreter_steps == 0 && !run.capture_started &&
                       hosts.wav_frames() == 0 && !run.checkpoint_origin && !settings.outputs.bram_out;
    if (!fresh) throw Fault(not_fresh);
    checkpoint_io_guard(context, hosts);
    const std::filesystem::path path = checkpoint_path(context.directory, name);
    // With a permit the file is expected to carry the source's identity and the permitted digest;
    // otherwise it must carry this run's own identity. The guard above compares the run's own
    // identity in both cases.
    const std::string& identity = context.permit ? context.permit->source_identity : context.identity;
    const std::string expected_sha256 = context.permit ? context.permit->checkpoint_sha256 : std::string();
    // With a compiled adapter only a file bound to this very adapter, mode
    // and settings loads, carrying state of exactly this runtime's size.
    TitleAdapterRuntime* const title = run.title_runtime != nullptr && run.title_runtime->compiled()
                                           ? run.title_runtime
                                           : nullptr;
    std::optional<CheckpointAdapterBinding> binding;
    // Only the size of the current state goes into the binding, since its contents are what the
    // load replaces. An adapter that is not compiled counts as none, and the loader then receives
    // a null binding.
    if (title != nullptr) binding = CheckpointAdapterBinding{title->binding_digest(), title->checkpoint_state().size()};
    CheckpointFile loaded =
        load_checkpoint_file(path, identity, bus, expected_sha256, binding ? &*binding : nullptr);
    // This refers into `loaded`, which therefore has to live until the end of the function. Its
    // bus is moved away below, so whatever is needed from that bus is taken before then.
    MachineCheckpoint& restored = *loaded.machine;
    const Joypad& pads = restored.bus.joypad;
    std::array<std::uint16_t, 5> pressed{};
    for (std::size_t slot = 0; slot < 5; ++slot) pressed[slot] = pads.pads[slot].pressed;
    check_input_cursor(restored.cpu, loaded.host, pads.enabled, pressed, settings.input_events, settings.pads.buttons);
    const std::uint64_t max_ticks = settings.boot.max_ticks;
    // Proves that the deadline sum further down cannot wrap. The limit is subtracted from the
    // maximum because adding first could itself wrap: with max_ticks 1000, restored ticks may
    // reach 2^64 - 1001.
    if (restored.cpu.ticks > std::numeric_limits<std::uint64_t>::max() - max_ticks) {
        throw Fault(allowance_overflow);
    }
    const std::vector<unsigned char> no_state;
    const std::vector<unsigned char>& title_state = loaded.host.adapter ? loaded.host.adapter->state : no_state;
    // The live adapter checks the state now, while a refusal still costs nothing; the matching
    // commit_restore is the last change of the load.
    if (title != nullptr) {
        title->validate_restore(title_state, restored.cpu.native_steps, restored.cpu.interpreter_steps);
    }
    // Built while the restored bus still holds its contents, because the reply reads frame and
    // audio counts from it.
    std::string reply = checkpoint_result_json(loaded, restored.bus, restored.cpu);
    const CheckpointOrigin origin{loaded.sha256, restored.cpu.ticks, restored.bus.vdc.video_output.frames,
                                  restored.cpu.native_steps, restored.cpu.interpreter_steps};
    // The audit records the checked checkpoint before it replaces anything;
    // a failed write refuses the load.
    if (run.title_audit != nullptr) {
        // The state is committed to a copy, so the audit line can show the restored adapter while
        // the live one stays unchanged if the write fails.
        TitleAdapterRuntime restored_title = *run.title_runtime;
        restored_title.commit_restore(title_state);
        run.title_audit->write(title_audit_checkpoint_line(origin, restored_title), false);
    }

    // Nothing below fails: the live state changes only from here on.
    if (run.capture != nullptr) run.capture->set_checkpoint_origin(origin);
    if (run.dev != nullptr) run.dev->restore_input_masks(loaded.host.remote);
    run.checkpoint_origin = RunState::ResumedCheckpoint{origin, restored.bus.audio_output.pending_pcm_frames,
                                                       loaded.host.source_wav_frames};
    // Assigned in place: `bus` and `cpu` are references, so other holders of the same objects see
    // the restored machine without being rebound.
    bus = std::move(restored.bus);
    cpu = restored.cpu;
    run.scripted_masks = loaded.host.scripted;
    run.input_cursor = loaded.host.input_applied;
    run.dev_write_requests = loaded.host.memory_requests;
    run.dev_bytes_changed = loaded.host.memory_changes;
    // The tick budget starts again at the restored clock: max_ticks 1000 and restored ticks 50000
    // give a deadline of 51000.
    run.step_deadline = max_ticks + cpu.ticks;
    run.next_service = loaded.host.next_poll;
    if (run.disc_origin != nullptr) run.disc_origin->reset();
    run.last_presented_frame = present_anew;
    hosts.reset_pacing();
    hosts.reset_input();
    ++run.presentation_epoch;
    if (title != nullptr) title->commit_restore(title_state);
    return reply;
}

std::string checkpoint_section(const RunState& run, const Cpu& cpu, const RunSettings& settings) {
    JsonWriter json;
    json.begin_object();
    // A run that never loaded a checkpoint reports only that it was not resumed, with no origin or
    // window.
    if (!run.checkpoint_origin) {
        json.field_bool("resumed", false).end_object();
        return json.text();
    }
    const RunState::ResumedCheckpoint& resumed = *run.checkpoint_origin;
    const CheckpointOrigin& origin = resumed.restored;
    json.field_bool("resumed", true);
    json.key("origin").raw(checkpoint_origin_json(origin));
    json.key("audio_origin").begin_object().field("pending_pcm_frames", resumed.pending_pcm_frames);
    json.field("source_wav_frames", resumed.source_wav_frames).end_object();
    // The counters continue from their restored values, so this run's own share is the difference:
    // origin ticks 50000 and current ticks 50750 give a window of 750.
    json.key("window").begin_object().field("ticks", cpu.ticks - origin.ticks);
    json.field("native_steps", cpu.native_steps - origin.native_steps);
    json.field("interpreter_steps", cpu.interpreter_steps - origin.interpreter_steps).end_object();
    if (run.continuation) {
        const CheckpointContinuation& permit = *run.continuation;
        json.key("continuation").begin_object().field("schema", 1);
        json.field_text("receipt_sha256", permit.receipt_sha256);
        // This digest is the one given in the settings, while the members around it come from the
        // permit as read. The member is written even when the settings hold no continuation, so
        // the object keeps its shape.
        json.field_text("permit_sha256", settings.checkpoint.continuation ? settings.checkpoint.continuation->permit_sha256
                                                                          : std::string());
        json.field_text("source_identity", permit.source_identity);
        json.field_text("destination_identity", permit.destination_identity).end_object();
    }
    json.end_object();
    return json.text();
}

}  // namespace kov
