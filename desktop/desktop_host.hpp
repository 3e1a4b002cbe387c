// The program's one desktop window: shows completed frames, reads keyboard
// and gamepads into the five joypad ports, paces the run to real time and
// reads the window back for captures. Runs on the thread that created it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "core/video_frame.hpp"
#include "desktop/desktop_settings.hpp"
#include "desktop/display_shader.hpp"
#include "desktop/host_clock.hpp"
#include "desktop/presentation_stamp.hpp"
#include "platform/output_file.hpp"

namespace kov {

namespace detail {
struct DesktopHostAccess;
}

struct DesktopOptions {
    static constexpr std::uint32_t max_scale = 6;
    static constexpr std::uint32_t default_scale = 3;

    std::string title;        // at most 256 bytes
    std::uint32_t scale = default_scale;  // 1..max_scale; first window 256*scale x 240*scale
    bool hidden = false;
    bool pacing = true;       // false when the run is unthrottled
    std::uint32_t mode = 0;   // a DisplayMode: 0 integer, 1 square, 2 4:3, 3 16:9
    std::uint32_t filter = 0; // a DisplayFilter: 1 linear, anything else nearest
    bool fullscreen = false;
    DisplayShader shader = DisplayShader::off;
    std::string input_profile;  // empty: the built-in profile
    ShaderParameters shader_parameters;
    PresentationEffectSettings effects;
};

struct DesktopStats {
    std::uint64_t presented = 0;
    std::uint64_t polls = 0;
    std::uint64_t pacing_resets = 0;
    std::uint64_t pacing_late_rebases = 0;
    std::uint64_t pacing_last_lateness_ns = 0;
    std::uint64_t pacing_max_lateness_ns = 0;
    std::uint64_t pacing_discontinuities = 0;
    std::uint64_t focus_losses = 0;
    std::uint64_t gamepad_connections = 0;
    std::uint64_t resize_events = 0;
    std::uint64_t keyboard_events = 0;
    std::uint64_t gamepad_events = 0;
    std::uint64_t input_pulses = 0;
    std::uint64_t unmapped_key_down = 0;
    std::uint32_t last_unmapped_scancode = 0;
    std::uint64_t sequence = 0;
    std::uint64_t completed_ticks = 0;
    std::uint64_t epoch = 0;
    bool temporal = false;
    std::uint32_t reason = 1;  // a PresentationReason; first_frame in a new host

    bool operator==(const DesktopStats&) const = default;
};

inline constexpr const char* desktop_capture_cannot_create = "cannot create new desktop capture";
inline constexpr const char* desktop_capture_cannot_write = "cannot write desktop capture";

class DesktopHost {
public:
    explicit DesktopHost(const DesktopOptions& options, HostClock clock = HostClock::system());
    ~DesktopHost();
    DesktopHost(const DesktopHost&) = delete;
    DesktopHost& operator=(const DesktopHost&) = delete;

    void present(const VideoFrame& frame, const PresentationStamp& stamp);
    void present(const VideoFrame& frame);
    void redraw(const VideoFrame& frame);
    void redraw(const VideoFrame& frame, const PresentationStamp& stamp);
    VideoFrame readback();
    // Writes the window's contents to the new PPM file `path`, published
    // whole like the frame image; the second form has the file meet the
    // given failures.
    void capture(const std::string& path);
    void capture(const std::string& path, const OutputFaults& faults);

    const DesktopStats& stats() const;
    std::uint32_t window_id() const;
    std::pair<std::uint32_t, std::uint32_t> drawable_size() const;
    std::string renderer_backend() const;
    bool paused() const;

    // Input.
    bool poll();
    std::uint16_t buttons(std::uint32_t port) const;
    void reset_input();
    bool checkpoint_input_quiescent() const;

    // Pacing.
    void pace(std::uint64_t ticks);
    void reset_pacing();

    // Shader and effects.
    void set_shader_parameters(const ShaderParameters& parameters);
    void set_effect_settings(const PresentationEffectSettings& settings);
    PresentationEffectSettings effect_settings() const;

    // Display settings: a preview applies at once and reverts by itself
    // unless confirmed before its deadline.
    DesktopSettings display_settings() const;
    void preview_display(const DesktopSettings& settings, std::uint32_t timeout_ms);
    void confirm_display();
    void cancel_display();
    bool display_change_pending() const;
    void resize_window(std::uint32_t width, std::uint32_t height);

    struct Impl;

private:
    friend struct detail::DesktopHostAccess;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kov
