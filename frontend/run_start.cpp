// Objects are created in a fixed order and released in the reverse one:
// the machine first, then the WAV capture, the desktop host and the audio
// device; the hosts go before the machine they show.
#include "frontend/run_start.hpp"

#include <iostream>
#include <memory>

#include "desktop/audio_host.hpp"
#include "desktop/desktop_host.hpp"
#include "desktop/wave_writer.hpp"
#include "diagnostics/code_capture.hpp"
#include "frontend/machine_build.hpp"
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

DesktopOptions desktop_options(const RunChoices& c) {
    DesktopOptions o;
    o.title = window_title;
    o.scale = c.window_scale;
    o.hidden = c.hidden;
    o.pacing = !c.unthrottled;
    o.mode = c.display_mode;
    o.filter = c.display_filter;
    o.fullscreen = c.fullscreen;
    o.shader = c.shader;
    o.input_profile = c.input_profile;
    o.shader_parameters = c.shader_parameters;
    o.effects = c.effects;
    return o;
}

}  // namespace

int execute_run(RunChoices& c) {
    Bus bus;
    Cpu cpu = c.cpu;
    const BuildRecord build = build_machine(c, bus, cpu);
    c.payload.clear();
    c.payload.shrink_to_fit();

    // Subsystems this build does not carry refuse their options before any
    // output file or window exists.
    if (c.unavailable_option) throw Fault(*c.unavailable_option + " is not available in this build");

    std::unique_ptr<WaveWriter> wav;
    if (c.audio_out_path) {
        wav = std::make_unique<WaveWriter>(*c.audio_out_path, static_cast<std::uint32_t>(c.wav_frames), c.audio_rate);
    }

    std::unique_ptr<CodeCapture> capture;
    if (c.code_capture_path) {
        capture = std::make_unique<CodeCapture>(path_from_utf8(*c.code_capture_path), c.capture.limit,
                                                c.capture.profile == 1 ? CodeCapture::Profile::extended
                                                                       : CodeCapture::Profile::legacy);
    }

    RunState run;
    run.max_steps = c.max_steps;
    run.step_deadline = c.max_ticks;
    run.hybrid = c.tier_text == "hybrid";
    run.unthrottled = c.unthrottled;
    run.native_span_given = c.native_span_given;
    run.wall_seconds = c.wall_seconds;
    run.scripted_masks = c.buttons;
    run.input_events = std::move(c.input_events);
    run.capture = capture.get();
    run.capture_start_frame_given = c.capture.start_frame_given;
    run.capture_start_frame = c.capture.start_frame;
    run.wall_start_ns = monotonic_ns();

    DesktopHost desktop(desktop_options(c));
    std::unique_ptr<AudioHost> audio;
    if (c.audio_enabled) {
        try {
            audio = std::make_unique<AudioHost>(c.audio_rate);
        } catch (const std::exception& failure) {
            if (c.audio_explicit) throw;
            std::cerr << "KOV_AUDIO_DEVICE_UNAVAILABLE=" << failure.what() << '\n' << std::flush;
        }
    }

    DesktopLoopHosts hosts(desktop, audio.get(), wav.get());
    pre_loop_pause(bus, cpu, run, hosts);
    run_loop(bus, cpu, run, hosts);
    return shut_down(bus, cpu, run, c, build, desktop, audio.get(), wav.get(), hosts);
}

}  // namespace kov
