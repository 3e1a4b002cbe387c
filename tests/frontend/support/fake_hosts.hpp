// A recording stand-in for every host the run reaches: the desktop, the
// audio device, the WAV capture, the machine's audio output and the clock.
// Its pause, quit and buttons are scripted; what the run asked of it is kept.
#pragma once

#include <array>
#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

#include "frontend/run_loop.hpp"

namespace kov::test {

// Answers the run loop's host calls from public fields that a test sets beforehand, and keeps
// counters and lists that the test reads afterwards. The number of polls made so far drives the
// script: both the quit and the pause are decided by the size of poll_ticks. Time is separate:
// sleep_ns adds the requested duration to clock_ns, so a test never waits for real. The display
// calls share a small state of their own, where a preview sets the pending flag and a confirm or a
// cancel clears it.
class FakeHosts final : public LoopHosts {
public:
    // Keeps a reference, so the processor must outlive this object; each poll then records the
    // tick count of that moment.
    explicit FakeHosts(const Cpu& cpu) : cpu_(cpu) {}

    // Scripted behaviour.
    std::uint64_t paused_until_poll = 0;  // paused while fewer polls than this were made
    std::uint64_t quit_at_poll = 0;       // 0: never
    std::array<std::uint16_t, 5> host_buttons{};
    std::size_t drain_size = 0;
    bool wav = false;
    bool device = false;
    bool local_input = false;  // a desktop key is held

    // What happened.
    std::vector<std::uint64_t> poll_ticks;
    std::uint64_t pacing_resets = 0;
    std::uint64_t input_resets = 0;
    std::uint64_t sleeps = 0;
    std::uint64_t drains = 0;
    std::vector<std::size_t> wav_writes;
    std::vector<std::int16_t> wav_samples;
    std::vector<bool> paused_calls;
    std::vector<std::size_t> submits;
    std::vector<std::int16_t> submitted;
    std::uint64_t clock_ns = 0;
    // Mutable because desktop_paused() is const and still has to count its calls.
    mutable std::uint64_t pause_queries = 0;

    bool poll() override {
        poll_ticks.push_back(cpu_.ticks);
        // The push above comes first, so the current poll counts itself: with quit_at_poll = 3 two
        // polls return true and the third returns false.
        return quit_at_poll == 0 || poll_ticks.size() < quit_at_poll;
    }
    bool desktop_paused() const override {
        ++pause_queries;
        return poll_ticks.size() < paused_until_poll;
    }
    void reset_pacing() override { ++pacing_resets; }
    bool checkpoint_input_quiescent() const override { return !local_input; }
    void reset_input() override { ++input_resets; }
    void present(const VideoFrame&, const PresentationStamp&) override {}
    void pace(std::uint64_t) override {}
    // The slot indexes the array directly and must be 0 to 4.
    std::uint16_t buttons(std::uint32_t slot) const override { return host_buttons[slot]; }
    std::vector<std::int16_t> drain_audio(Bus&) override {
        ++drains;
        std::vector<std::int16_t> samples(drain_size);
        // Each drain gets its own number range, so a test can tell blocks apart: with drain_size =
        // 3 the first gives 100, 101, 102 and the second 200, 201, 202. Blocks of more than 100
        // samples overlap in value.
        std::iota(samples.begin(), samples.end(), static_cast<std::int16_t>(drains * 100));
        return samples;
    }
    bool has_wav() const override { return wav; }
    void wav_write(std::span<const std::int16_t> samples) override {
        // The sizes keep the call boundaries that the joined sample list loses.
        wav_writes.push_back(samples.size());
        wav_samples.insert(wav_samples.end(), samples.begin(), samples.end());
    }
    bool has_audio_device() const override { return device; }
    void audio_set_paused(bool paused) override { paused_calls.push_back(paused); }
    void audio_submit(std::span<const std::int16_t> samples) override {
        submits.push_back(samples.size());
        submitted.insert(submitted.end(), samples.begin(), samples.end());
    }
    std::uint64_t now_ns() const override { return clock_ns; }
    void sleep_ns(std::uint64_t duration) override {
        ++sleeps;
        clock_ns += duration;
    }

    const DesktopStats& desktop_stats() const override { return stats; }
    PresentationEffectSettings effect_settings() const override { return effects; }
    const AudioHostStats* audio_stats() const override { return nullptr; }
    std::uint32_t wav_frames() const override { return 0; }
    bool wav_truncated() const override { return false; }
    VideoFrame readback() override { return window; }
    void resize_window(std::uint32_t width, std::uint32_t height) override {
        display_calls.push_back("resize " + std::to_string(width) + "x" + std::to_string(height));
    }
    DesktopSettings display_settings() const override { return display; }
    void preview_display(const DesktopSettings& s, std::uint32_t timeout_ms) override {
        display_calls.push_back("preview " + std::to_string(s.width) + "x" + std::to_string(s.height) +
                                (s.fullscreen ? " fullscreen" : " windowed") + " mode " + std::to_string(s.mode) +
                                " filter " + std::to_string(s.filter) + " " + std::to_string(timeout_ms) + " ms");
        // The previewed settings apply at once, so display_settings() already reports them while
        // the change is pending.
        display = s;
        pending = true;
    }
    void confirm_display() override {
        display_calls.push_back("confirm");
        pending = false;
    }
    void cancel_display() override {
        display_calls.push_back("cancel");
        pending = false;
    }
    bool display_change_pending() const override { return pending; }

    // The window as the report and development requests see it.
    DesktopStats stats;
    PresentationEffectSettings effects;
    VideoFrame window;  // what a read-back returns
    DesktopSettings display{768, 720, false, 0, 0};
    bool pending = false;
    // Resize, preview, confirm and cancel share this one list, which keeps their order relative to
    // each other.
    std::vector<std::string> display_calls;

private:
    const Cpu& cpu_;
};

}  // namespace kov::test
