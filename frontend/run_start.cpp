// Objects are created in a fixed order and released in the reverse one:
// the machine first, then the WAV capture, the desktop host and the audio
// device; the hosts go before the machine they show.
#include "frontend/run_start.hpp"

#include <iostream>
#include <memory>
#include <string>
#include <utility>

#include "desktop/audio_host.hpp"
#include "desktop/desktop_host.hpp"
#include "desktop/wave_writer.hpp"
#include "diagnostics/code_capture.hpp"
#include "frontend/machine_build.hpp"
#include "frontend/option_table.hpp"
#include "frontend/run_loop.hpp"
#include "frontend/shutdown.hpp"
#include "platform/clock.hpp"
#include "platform/fault.hpp"
#include "platform/utf8_path.hpp"

namespace kov {
namespace {

constexpr const char* window_title = "Tessivar - development host";

class DesktopLoopHosts final : public LoopHosts {
public:
    DesktopLoopHosts(DesktopHost& desktop, AudioHost* audio, WaveWriter* wav)
        : desktop_(desktop), audio_(audio), wav_(wav) {}
    bool poll() override { return desktop_.poll(); }
    bool desktop_paused() const override { return desktop_.paused(); }
    void reset_pacing() override { desktop_.reset_pacing(); }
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

private:
    DesktopHost& desktop_;
    AudioHost* audio_;
    WaveWriter* wav_;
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

std::optional<std::string_view> unavailable_option(const RunSettings& s) {
    const std::pair<bool, OptionId> needs_subsystem[] = {
        {s.checkpoint.directory.has_value(), option("--checkpoint-dir")},
        {s.checkpoint.report.has_value(), option("--checkpoint-report")},
        {s.checkpoint.bram_export.has_value(), option("--checkpoint-bram-export")},
        {s.trace.path.has_value(), option("--bus-trace")},
        {s.development.port.has_value(), option("--dev-port")},
        {s.checkpoint.continuation.has_value(), option("--checkpoint-continuation")},
        {s.checkpoint.load.has_value(), option("--checkpoint-load")},
        {s.disc_origin, option("--disc-origin")},
    };
    for (const auto& [asked, id] : needs_subsystem) {
        if (asked) return id.spec().name;
    }
    return std::nullopt;
}

int execute_run(RunSettings s) {
    Bus bus;
    Cpu cpu = s.boot.cpu;
    const BuildRecord build = build_machine(s, bus, cpu);
    s.boot.payload.clear();
    s.boot.payload.shrink_to_fit();

    // Subsystems this build does not carry refuse their options before any
    // output file or window exists.
    if (const auto option_name = unavailable_option(s)) {
        throw Fault(std::string(*option_name) + " is not available in this build");
    }

    std::unique_ptr<WaveWriter> wav;
    if (s.audio.wav_path) {
        wav = std::make_unique<WaveWriter>(*s.audio.wav_path, static_cast<std::uint32_t>(s.audio.wav_frames),
                                           s.audio.rate_hz());
    }

    std::unique_ptr<CodeCapture> capture;
    if (s.capture.path) {
        capture =
            std::make_unique<CodeCapture>(path_from_utf8(*s.capture.path), s.capture.limit, s.capture.profile);
    }

    RunState run(s);
    run.capture = capture.get();
    run.wall_start_ns = monotonic_ns();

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
    pre_loop_pause(bus, cpu, s, run, hosts);
    run_loop(bus, cpu, s, run, hosts);
    return shut_down(bus, cpu, s, run, build, desktop, audio.get(), wav.get(), hosts);
}

}  // namespace kov
