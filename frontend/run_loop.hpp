// The run loop: one guest instruction per iteration on the machine thread,
// with the host service once per period of guest time (window, frames,
// joypads, development requests, audio hand-off, wall clock), the pause,
// the instruction probe, scripted input, the observers and the presentation
// of each newly completed frame. The hosts are reached through a small
// interface so the loop can be driven by fakes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "checkpoint/checkpoint_file.hpp"
#include "checkpoint/continuation_permit.hpp"
#include "core/bus.hpp"
#include "core/cpu.hpp"
#include "core/video_frame.hpp"
#include "desktop/audio_host.hpp"
#include "desktop/desktop_host.hpp"
#include "desktop/presentation_stamp.hpp"
#include "devserver/dev_server.hpp"
#include "diagnostics/bus_trace.hpp"
#include "diagnostics/checkpoint_origin.hpp"
#include "diagnostics/code_capture.hpp"
#include "diagnostics/disc_origin.hpp"
#include "diagnostics/input_script.hpp"
#include "diagnostics/title_adapter_runtime.hpp"
#include "diagnostics/title_audit_file.hpp"
#include "frontend/run_settings.hpp"

namespace kov {

// The host-service period, service_interval_ticks, stands beside the
// checkpoint host state, whose saved next service point it bounds.

// Sleep between host services while the machine is held.
inline constexpr std::uint64_t pause_sleep_ns = 1000000;

// What the run needs from the desktop, the audio device, the WAV capture,
// the machine's audio output and the clock. Called from the host service, on
// a new frame, by development requests and by the report, never per
// instruction: the desktop's pause is read once per service and kept in the
// run state.
class LoopHosts {
public:
    virtual ~LoopHosts() = default;
    virtual bool poll() = 0;  // false: the window asked to quit
    virtual bool desktop_paused() const = 0;
    virtual void reset_pacing() = 0;
    // Checkpoint I/O: whether no key, gamepad input or pulse of the desktop
    // is active, and forgetting the desktop's input after a load.
    virtual bool checkpoint_input_quiescent() const = 0;
    virtual void reset_input() = 0;
    virtual void present(const VideoFrame& frame, const PresentationStamp& stamp) = 0;
    virtual void pace(std::uint64_t completed_ticks) = 0;
    virtual std::uint16_t buttons(std::uint32_t slot) const = 0;
    // Finished stereo frames of the machine's audio output, interleaved.
    virtual std::vector<std::int16_t> drain_audio(Bus& bus) = 0;
    virtual bool has_wav() const = 0;
    virtual void wav_write(std::span<const std::int16_t> samples) = 0;
    virtual bool has_audio_device() const = 0;
    virtual void audio_set_paused(bool paused) = 0;
    virtual void audio_submit(std::span<const std::int16_t> samples) = 0;
    virtual std::uint64_t now_ns() const = 0;
    virtual void sleep_ns(std::uint64_t duration) = 0;

    // What the run report and the development status read of the hosts.
    virtual const DesktopStats& desktop_stats() const = 0;
    virtual PresentationEffectSettings effect_settings() const = 0;
    virtual const AudioHostStats* audio_stats() const = 0;  // null: no audio device is open
    virtual std::uint32_t wav_frames() const = 0;           // 0 without a WAV capture
    virtual bool wav_truncated() const = 0;

    // The window as development requests reach it.
    virtual VideoFrame readback() = 0;
    virtual void resize_window(std::uint32_t width, std::uint32_t height) = 0;
    virtual DesktopSettings display_settings() const = 0;
    virtual void preview_display(const DesktopSettings& settings, std::uint32_t timeout_ms) = 0;
    virtual void confirm_display() = 0;
    virtual void cancel_display() = 0;
    virtual bool display_change_pending() const = 0;
};

class DevBindings;
struct CheckpointContext;

struct NativeSpanCounters {
    std::uint64_t batches = 0;
    std::uint64_t generated_calls = 0;
    std::uint64_t native_completed = 0;
    std::uint64_t interpreted_completed = 0;
    std::uint64_t max_completed = 0;
};

// The run state the front end owns for the length of the run: counters and
// flags that change while it runs. What the command line asked for stays in
// the run's settings, which the loop reads as they are.
struct RunState {
    RunState() = default;
    explicit RunState(const RunSettings& settings)
        : step_deadline(settings.boot.max_ticks), scripted_masks(settings.pads.buttons) {}

    std::uint64_t instructions = 0;
    std::uint64_t step_deadline = 0;  // ticks; a checkpoint load moves it
    std::uint64_t next_service = 0;   // ticks
    bool closed = false;
    bool wall = false;
    // The desktop's own pause as the last host service found it: it changes
    // only while the desktop polls its events.
    bool desktop_paused = false;
    std::string fault_text;
    Exit last_outcome = Exit::executed;
    std::uint64_t last_presented_frame = 0;
    std::uint64_t presentation_epoch = 0;
    std::array<std::uint16_t, 5> scripted_masks{};
    std::uint64_t input_cursor = 0;
    bool execution_begun = false;
    NativeSpanCounters native_span;
    std::uint64_t wall_start_ns = 0;
    // The code capture, when one was asked for (owned by the start of the
    // run), and the window it observes.
    CodeCapture* capture = nullptr;
    bool capture_started = false;
    std::uint64_t capture_start_frames = 0;  // completed video frames
    std::uint64_t capture_start_ticks = 0;
    std::uint64_t capture_start_native_steps = 0;
    std::uint64_t capture_start_interpreter_steps = 0;

    // The development server and the bindings that answer its requests
    // (owned by the start of the run), when --dev-port asked for a server.
    DevServer* dev = nullptr;
    DevBindings* dev_bindings = nullptr;
    // The server's answers as last asked: the probe wants every boundary,
    // and the remote pause holds at the current frame count. They change
    // only while the server polls, when the probe is told a boundary and
    // when a frame completes; the loop asks again at exactly those points,
    // so an instruction costs a test of these flags and no call.
    bool probe_armed = false;
    bool remote_held = false;
    // Interpreter-only reference execution, chosen by a development client
    // before the first instruction; it stays chosen for the run.
    bool reference_selected = false;
    // Development memory writes accepted, and the bytes they changed.
    std::uint64_t dev_write_requests = 0;
    std::uint64_t dev_bytes_changed = 0;

    // The bus trace (owned by the start of the run). It attaches to the
    // machine just before the first step, so that it covers the run from
    // its first instruction; the origin is the checkpoint the run had
    // resumed from at that moment, for the trace's header.
    BusTrace* trace = nullptr;
    bool trace_attached = false;
    std::optional<CheckpointOrigin> trace_origin;

    // The disc-origin tracker (owned by the start of the run, attached to
    // the machine from its creation).
    DiscOrigin* disc_origin = nullptr;

    // The developer checkpoint the run resumed from; set by a checkpoint
    // load, so a run that loaded none has none.
    struct ResumedCheckpoint {
        CheckpointOrigin restored;             // the file and the restored machine's counters
        std::uint64_t pending_pcm_frames = 0;  // finished audio frames not yet handed on, at the load
        std::uint64_t source_wav_frames = 0;   // the WAV frames the checkpoint's run had written
    };
    std::optional<ResumedCheckpoint> checkpoint_origin;
    // The run's checkpoint directory and identity (owned by the start of the
    // run), when --checkpoint-dir was given, and the continuation permit the
    // start-up load was made under.
    const CheckpointContext* checkpoint = nullptr;
    std::optional<CheckpointContinuation> continuation;

    // The title-adapter runtime (owned by the program, which keeps it past
    // the end of the run) and its audit file (owned by the start of the
    // run), when --title-audit asked for one.
    TitleAdapterRuntime* title_runtime = nullptr;
    TitleAuditFile* title_audit = nullptr;
};

// Runs the host service until the machine is no longer held (or the window
// closed, or the wall limit passed). A kov::Fault becomes the fault text.
void pre_loop_pause(Bus& bus, Cpu& cpu, const RunSettings& settings, RunState& run, LoopHosts& hosts);

// The loop itself, until a stop condition. A kov::Fault raised inside ends
// it with its text in `run.fault_text`; other exceptions pass through.
void run_loop(Bus& bus, Cpu& cpu, const RunSettings& settings, RunState& run, LoopHosts& hosts);

// The audio hand-off: drain, WAV, device in bounded chunks. Also the last
// hand-off of the shutdown.
void audio_pump(Bus& bus, const RunSettings& settings, const RunState& run, LoopHosts& hosts);

// Whether the machine is held: the development server's remote pause or the
// desktop's own pause, as the last host service (or boundary report) found them.
inline bool held(const RunState& run) { return run.desktop_paused || run.remote_held; }

// One pad's input: the scripted mask, the development client's mask and the
// desktop's buttons together.
std::uint16_t merged_pad_mask(const RunState& run, const LoopHosts& hosts, std::uint32_t slot);

// Attaches the bus trace when it exists and is not attached yet, recording
// the checkpoint the run resumed from as the trace's origin.
void attach_bus_trace(Bus& bus, Cpu& cpu, RunState& run);

namespace detail {
void host_service(Bus& bus, Cpu& cpu, const RunSettings& settings, RunState& run, LoopHosts& hosts);
void joypad_merge(Bus& bus, const RunState& run, const LoopHosts& hosts);
// Asks the development server again whether the probe is armed and the
// remote pause holds at the current frame count.
void refresh_dev_gates(const Bus& bus, RunState& run);
}  // namespace detail

}  // namespace kov
