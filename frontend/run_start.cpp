// Objects are created in a fixed order and released in the reverse one:
// the machine first, then the WAV capture, the bus trace, the code capture,
// the title-adapter audit file, the disc-origin tracker, the desktop host,
// the audio device and the development server; the server goes first and
// the machine last.
#include "frontend/run_start.hpp"

#include <iostream>
#include <memory>
#include <string>
#include <utility>

#include "desktop/audio_host.hpp"
#include "desktop/desktop_host.hpp"
#include "desktop/wave_writer.hpp"
#include "devserver/dev_server.hpp"
#include "diagnostics/bus_trace.hpp"
#include "diagnostics/code_capture.hpp"
#include "diagnostics/disc_origin.hpp"
#include "diagnostics/title_audit_file.hpp"
#include "frontend/dev_bindings.hpp"
#include "frontend/exit_status.hpp"
#include "frontend/developer_checkpoints.hpp"
#include "frontend/host_identity_recipe.hpp"
#include "frontend/machine_build.hpp"
#include "frontend/offline_checkpoint_forms.hpp"
#include "frontend/run_loop.hpp"
#include "frontend/shutdown.hpp"
#include "platform/clock.hpp"
#include "platform/fault.hpp"
#include "platform/utf8_path.hpp"

namespace kov {
namespace {

constexpr const char* window_title = "Tessivar - development host";

// The trace's bounds besides the two the command line sets: instructions
// retired (the most a trace accepts) and wall-clock milliseconds.
constexpr std::uint64_t trace_retired_limit = BusTraceLimits::max_retired;
constexpr std::uint64_t trace_wall_ms = 60000;

class DesktopLoopHosts final : public LoopHosts {
public:
    DesktopLoopHosts(DesktopHost& desktop, AudioHost* audio, WaveWriter* wav)
        : desktop_(desktop), audio_(audio), wav_(wav) {}
    bool poll() override { return desktop_.poll(); }
    bool desktop_paused() const override { return desktop_.paused(); }
    void reset_pacing() override { desktop_.reset_pacing(); }
    bool checkpoint_input_quiescent() const override { return desktop_.checkpoint_input_quiescent(); }
    void reset_input() override { desktop_.reset_input(); }
    void present(const VideoFrame& frame, const PresentationStamp& stamp) override { desktop_.present(frame, stamp); }
    void pace(std::uint64_t ticks) override { desktop_.pace(ticks); }
    std::uint16_t buttons(std::uint32_t slot) const override { return desktop_.buttons(slot); }
    std::vector<std::int16_t> drain_audio(Bus& bus) override { return bus.audio_output.drain(); }
    bool has_wav() const override { return wav_ != nullptr; }
    void wav_write(std::span<const std::int16_t> samples) override { wav_->write(samples); }
    bool has_audio_device() const override { return audio_ != nullptr; }
    void audio_set_paused(bool paused) override { audio_->set_paused(paused); }
    void audio_submit(std::span<const std::int16_t> samples) override { audio_->submit(samples); }
    std::uint64_t now_ns() const override { return monotonic_ns(); }
    void sleep_ns(std::uint64_t duration) override { kov::sleep_ns(duration); }

    const DesktopStats& desktop_stats() const override { return desktop_.stats(); }
    PresentationEffectSettings effect_settings() const override { return desktop_.effect_settings(); }
    const AudioHostStats* audio_stats() const override { return audio_ != nullptr ? &audio_->stats() : nullptr; }
    std::uint32_t wav_frames() const override { return wav_ != nullptr ? wav_->written() : 0; }
    bool wav_truncated() const override { return wav_ != nullptr && wav_->truncated(); }

    VideoFrame readback() override { return desktop_.readback(); }
    void resize_window(std::uint32_t width, std::uint32_t height) override { desktop_.resize_window(width, height); }
    DesktopSettings display_settings() const override { return desktop_.display_settings(); }
    void preview_display(const DesktopSettings& settings, std::uint32_t timeout_ms) override {
        desktop_.preview_display(settings, timeout_ms);
    }
    void confirm_display() override { desktop_.confirm_display(); }
    void cancel_display() override { desktop_.cancel_display(); }
    bool display_change_pending() const override { return desktop_.display_change_pending(); }

private:
    DesktopHost& desktop_;
    AudioHost* audio_;
    WaveWriter* wav_;
};

// The files a run creates as it starts (the WAV capture, the code capture,
// the title audit) exist before the last start-up check has passed. A start
// refused after them withdraws each while its name still holds the file
// this run created, so the corrected command finds the names free and no
// file another process put there is touched. Declared after the holders, it
// acts while the files' owners still exist.
class StartupOutputs {
public:
    StartupOutputs(std::unique_ptr<WaveWriter>& wav, std::unique_ptr<CodeCapture>& capture,
                   std::unique_ptr<TitleAuditFile>& title_audit)
        : wav_(wav), capture_(capture), title_audit_(title_audit) {}
    ~StartupOutputs() {
        if (accepted_) return;
        if (title_audit_ != nullptr) title_audit_->discard();
        if (capture_ != nullptr) capture_->discard();
        if (wav_ != nullptr) wav_->discard();
    }
    StartupOutputs(const StartupOutputs&) = delete;
    StartupOutputs& operator=(const StartupOutputs&) = delete;

    // Every start-up check has passed: the files are the run's.
    void accept() { accepted_ = true; }

private:
    std::unique_ptr<WaveWriter>& wav_;
    std::unique_ptr<CodeCapture>& capture_;
    std::unique_ptr<TitleAuditFile>& title_audit_;
    bool accepted_ = false;
};

DesktopOptions desktop_options(const DesktopChoices& d) {
    DesktopOptions o;
    o.title = window_title;
    o.scale = d.window_scale;
    o.hidden = d.hidden;
    o.pacing = !d.unthrottled;
    o.mode = static_cast<std::uint32_t>(d.display_mode);
    o.filter = static_cast<std::uint32_t>(d.display_filter);
    o.fullscreen = d.fullscreen;
    o.shader = d.shader;
    o.input_profile = d.input_profile;
    o.shader_parameters = d.shader_parameters;
    o.effects = d.effects;
    return o;
}

}  // namespace

int execute_run(RunSettings s, TitleAdapterRuntime& title_runtime) {
    Bus bus;
    Cpu cpu = s.boot.cpu;
    const BuildRecord build = build_machine(s, bus, cpu);
    s.boot.payload.clear();
    s.boot.payload.shrink_to_fit();

    // The checkpoint directory and the host identity, fixed before any
    // observer or host exists; the executable and the libraries beside it
    // are hashed here.
    std::optional<CheckpointContext> checkpoint;
    if (s.checkpoint.directory) {
        checkpoint.emplace();
        checkpoint->directory = prepare_checkpoint_directory(path_from_utf8(*s.checkpoint.directory));
        checkpoint->recipe = host_identity_recipe(s, build, host_modules());
        checkpoint->identity = compute_host_identity(checkpoint->recipe);
    }

    // The offline forms end here, before any observer, host or server
    // exists; the machine is only read.
    if (s.checkpoint.report) {
        OfflineCheckpointForm(bus, cpu, s, *checkpoint).report();
        return exit_status::success;
    }
    if (s.checkpoint.bram_export) {
        OfflineCheckpointForm(bus, cpu, s, *checkpoint).bram_diagnostic();
        return exit_status::success;
    }

    // The holders first, in the order the objects are made, so that they are
    // released in the reverse one.
    std::unique_ptr<WaveWriter> wav;
    std::unique_ptr<BusTrace> trace;
    std::unique_ptr<CodeCapture> capture;
    std::unique_ptr<TitleAuditFile> title_audit;
    StartupOutputs startup_outputs(wav, capture, title_audit);
    if (s.audio.wav_path) {
        wav = std::make_unique<WaveWriter>(*s.audio.wav_path, static_cast<std::uint32_t>(s.audio.wav_frames),
                                           s.audio.rate_hz());
    }

    // Attached at the first step, so that a checkpoint loaded while the run
    // is held before it is the trace's origin.
    if (s.trace.path) {
        trace = std::make_unique<BusTrace>(BusTraceLimits{s.trace.calls, s.trace.events, trace_retired_limit,
                                                          trace_wall_ms});
    }

    if (s.capture.path) {
        capture =
            std::make_unique<CodeCapture>(path_from_utf8(*s.capture.path), s.capture.limit, s.capture.profile);
        // With reference execution possible, the capture records which
        // policy ran; a client's selection later marks it selected.
        if (s.development.reference) {
            capture->set_execution_policy(false, execution_policy(s.boot.tier),
                                          static_cast<std::uint32_t>(s.native_span));
        }
    }

    if (s.title.audit_path) title_audit = std::make_unique<TitleAuditFile>(path_from_utf8(*s.title.audit_path));

    RunState run(s);
    if (checkpoint) run.checkpoint = &*checkpoint;
    run.title_runtime = &title_runtime;
    run.title_audit = title_audit.get();
    run.trace = trace.get();
    run.capture = capture.get();
    run.wall_start_ns = monotonic_ns();

    std::unique_ptr<DiscOrigin> disc_origin;
    if (s.disc_origin) {
        disc_origin = std::make_unique<DiscOrigin>();
        disc_origin->attach(bus, cpu);
        run.disc_origin = disc_origin.get();
    }

    DesktopHost desktop(desktop_options(s.desktop));
    std::unique_ptr<AudioHost> audio;
    if (s.audio.enabled) {
        try {
            audio = std::make_unique<AudioHost>(s.audio.rate_hz());
        } catch (const std::exception& failure) {
            if (s.audio.explicitly_on) throw;
            std::cerr << "KOV_AUDIO_DEVICE_UNAVAILABLE=" << failure.what() << '\n' << std::flush;
        }
    }
    DesktopLoopHosts hosts(desktop, audio.get(), wav.get());

    std::unique_ptr<DevServer> dev;
    DevBindings bindings(bus, cpu, s, run, hosts, build);
    if (s.development.port) {
        dev = std::make_unique<DevServer>(*s.development.port, s.development.start_paused);
        std::cerr << "KOV_DEV_PORT=" << dev->port() << '\n' << std::flush;
        run.dev = dev.get();
        run.dev_bindings = &bindings;
    }

    // A permit applies to the start-up load alone: it is held only for it.
    if (s.checkpoint.continuation) {
        checkpoint->permit = accept_continuation(*s.checkpoint.continuation, checkpoint->identity);
        run.continuation = checkpoint->permit;
    }
    run.checkpoint_origin.reset();
    if (s.checkpoint.load) {
        DeveloperCheckpoints{bus, cpu, s, run, hosts, *checkpoint}.load(*s.checkpoint.load);
    }
    if (checkpoint) checkpoint->permit.reset();
    startup_outputs.accept();

    pre_loop_pause(bus, cpu, s, run, hosts);
    run_loop(bus, cpu, s, run, hosts);
    return shut_down(bus, cpu, s, run, build, desktop, wav.get(), hosts);
}

}  // namespace kov
