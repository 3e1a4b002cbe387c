// Private state of the desktop host, shared by the files that implement its
// presentation, input and display parts. Only desktop/ includes this.
#pragma once

#include <SDL.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/video_frame.hpp"
#include "desktop/desktop_host.hpp"
#include "desktop/input_names.hpp"
#include "desktop/input_profile.hpp"
#include "desktop/pacing.hpp"
#include "desktop/presentation_effects.hpp"

namespace kov {

struct DesktopHost::Impl {
    HostClock clock;

    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    // A hidden window shows nothing: presenting keeps the image (and the
    // effects' history) current but draws only when something reads the
    // window (a redraw or a capture).
    bool hidden = false;
    // A hidden window's last frame, not yet in the texture (whose size it
    // already has).
    VideoFrame pending_pixels;
    bool upload_pending = false;
    SDL_Texture* texture = nullptr;
    std::uint64_t texture_creations = 0;  // for tests: a texture is made only on a size change
    std::uint32_t texture_width = 0;
    std::uint32_t texture_height = 0;

    std::array<SDL_GameController*, desktop_input_ports> gamepads{};
    DesktopInputProfile profile;

    bool sdl_started = false;
    bool quit_requested = false;
    bool paused = false;
    bool focused = false;
    bool pacing = true;

    std::array<bool, key_scancode_count> key_down{};
    std::array<bool, key_scancode_count> key_consumed{};
    // Presented frames for which a press edge still holds each bit.
    std::array<std::array<std::uint32_t, 12>, desktop_input_ports> key_pulses{};
    std::array<std::array<std::uint32_t, 12>, desktop_input_ports> pad_pulses{};
    std::array<std::uint16_t, desktop_input_ports> masks{};

    HostPacer pacer;
    std::string base_title;
    DesktopStats stats;

    std::uint32_t mode = 0;
    std::uint32_t filter = 0;  // 1 linear, 0 nearest
    bool pending = false;
    std::uint64_t deadline_ms = 0;
    DesktopSettings saved_settings;
    std::uint32_t windowed_width = 256;
    std::uint32_t windowed_height = 240;

    ShaderParameters shader_parameters;
    PresentationEffectSettings effect_settings;
    PresentationEffects effects;
    std::optional<VideoFrame> held_source;  // only while an effect is on
    std::optional<PresentationStamp> held_stamp;
    std::optional<PresentationStamp> last_stamp;
    bool explicit_stamp = false;
    DisplayShader shader = DisplayShader::off;

    // The display shader runs on the CPU: the frame last uploaded is kept,
    // shaded into an output-sized texture and drawn one to one. Its helper
    // threads exist from construction to teardown, and only while a shader
    // is chosen.
    ShaderUniforms uniforms;
    std::unique_ptr<FrameShader> frame_shader;
    VideoFrame shader_source;
    std::vector<std::uint8_t> shaded;
    SDL_Texture* shaded_texture = nullptr;
    std::uint32_t shaded_width = 0;
    std::uint32_t shaded_height = 0;

    std::uint64_t now_ms() const { return clock.now_ns() / 1000000u; }

    // Presentation.
    void image(const VideoFrame& frame, const PresentationStamp* stamp);
    void upload(const VideoFrame& frame);
    void refresh_effects(bool force);
    void draw();
    void show();
    void draw_shaded(const SDL_Rect& dest);
    void teardown();

    // Input.
    void open_gamepads();
    std::uint16_t gamepad_mask(std::uint32_t port) const;
    std::uint16_t pulse_mask(std::uint32_t port) const;
    void completed_frame();
    void clear_pulses();
    void clear_held_input();
    void handle_key(const SDL_KeyboardEvent& key, bool pending_at_poll_start, bool& f11_preview);
    void toggle_pause();
    void compute_masks();

    // Display changes asked for by keys and events. A fault from a change
    // that a key or focus loss asked for is dropped: the display stays as
    // it was and the run goes on.
    void f11_pressed(bool& f11_preview);
    void confirmation_key(std::uint32_t scancode);
    void focus_lost();
    void expire_display();

    // Display settings.
    DesktopSettings current_settings() const;
    void preview(const DesktopSettings& settings, std::uint32_t timeout_ms);
    void apply_settings(const DesktopSettings& settings);
    void commit_display();
    void cancel();
    void restore_title();
    void release_return();
};

namespace detail {
// The host's private state, for the desktop's own tests.
struct DesktopHostAccess {
    static DesktopHost::Impl& impl(DesktopHost& host) { return *host.impl_; }
};
}  // namespace detail

}  // namespace kov
