// Display settings: size, fullscreen, display mode and filter, changed as a
// preview that the user confirms (Return, or a development request) before
// its deadline or that reverts by itself; and the plain window resize.
#include "desktop/desktop_host.hpp"
#include "desktop/desktop_host_impl.hpp"
#include "desktop/sdl_checked.hpp"
#include "platform/fault.hpp"

namespace kov {

using detail::checked;

namespace {

constexpr std::uint32_t f11_preview_timeout_ms = 10000;
constexpr const char* confirmation_suffix = " [Keep display? Enter confirms, Esc reverts]";
constexpr const char* paused_suffix = " [Paused]";

bool is_fullscreen(SDL_Window* window) { return (SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN) != 0; }
bool is_maximized(SDL_Window* window) { return (SDL_GetWindowFlags(window) & SDL_WINDOW_MAXIMIZED) != 0; }

// SDL2 has no call that waits for the window system to carry out a request;
// handling the events it has produced is the nearest step, and SDL2 records
// the requested size and fullscreen state at once.
void sync_window() { SDL_PumpEvents(); }

}  // namespace

DesktopSettings DesktopHost::Impl::current_settings() const {
    int w = 0, h = 0;
    SDL_GetWindowSize(window, &w, &h);
    DesktopSettings s;
    s.fullscreen = is_fullscreen(window);
    s.width = s.fullscreen ? windowed_width : static_cast<std::uint32_t>(w > 0 ? w : 0);
    s.height = s.fullscreen ? windowed_height : static_cast<std::uint32_t>(h > 0 ? h : 0);
    s.mode = mode;
    s.filter = filter == 1 || shader != DisplayShader::off ? 1 : 0;
    return s;
}

void DesktopHost::Impl::restore_title() {
    const std::string title = paused ? base_title + paused_suffix : base_title;
    SDL_SetWindowTitle(window, title.c_str());
}

void DesktopHost::Impl::release_return() {
    // Return confirms; a Return held when the preview starts must neither
    // confirm it nor keep pressing "run".
    if (key_down[scancode_return]) key_consumed[scancode_return] = true;
    key_down[scancode_return] = false;
    for (std::uint32_t port = 0; port < desktop_input_ports; ++port) {
        const std::uint16_t bits = profile.slots[port].keys[scancode_return];
        masks[port] = static_cast<std::uint16_t>(masks[port] & ~bits);
        for (std::uint32_t bit = 0; bit < 12; ++bit) {
            if (bits & (1u << bit)) key_pulses[port][bit] = 0;
        }
    }
}

void DesktopHost::Impl::apply_settings(const DesktopSettings& s) {
    if (is_fullscreen(window) != s.fullscreen) {
        checked(SDL_SetWindowFullscreen(window, s.fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0) == 0,
                "request display fullscreen");
        sync_window();
        if (is_fullscreen(window) != s.fullscreen) throw Fault("window system refused fullscreen request");
    }
    if (s.fullscreen) {
        windowed_width = s.width;
        windowed_height = s.height;
    } else {
        if (is_maximized(window)) {
            SDL_RestoreWindow(window);
            sync_window();
        }
        SDL_SetWindowSize(window, static_cast<int>(s.width), static_cast<int>(s.height));
        sync_window();
        int w = 0, h = 0;
        SDL_GetWindowSize(window, &w, &h);
        if (w != static_cast<int>(s.width) || h != static_cast<int>(s.height))
            throw Fault("window system refused display size request");
        windowed_width = s.width;
        windowed_height = s.height;
    }
    mode = s.mode;
    filter = s.filter == 1 || shader != DisplayShader::off ? 1 : 0;
    if (texture) {
        checked(SDL_SetTextureScaleMode(texture, filter == 1 ? SDL_ScaleModeLinear : SDL_ScaleModeNearest) == 0,
                "set display filter");
    }
    effects.invalidate();
    refresh_effects(true);
    draw();
    SDL_RenderPresent(renderer);  // "redraw display settings": SDL2 reports no failure here
}

void DesktopHost::Impl::preview(const DesktopSettings& s, std::uint32_t timeout_ms) {
    if (pending) throw Fault("a display confirmation is already pending");
    if (!window_size_valid(s.width, s.height) || timeout_ms < 1 || timeout_ms > preview_max_timeout_ms || s.mode > 3 ||
        s.filter > 1)
        throw Fault("invalid display settings preview");
    if (is_maximized(window)) throw Fault("display preview requires a non-maximized window");
    saved_settings = current_settings();
    pending = true;
    release_return();
    deadline_ms = now_ms() + timeout_ms;
    try {
        apply_settings(s);
        const std::string title = base_title + confirmation_suffix;
        SDL_SetWindowTitle(window, title.c_str());
    } catch (const Fault&) {
        try {
            cancel();
        } catch (const Fault&) {
            // The first fault is the one reported.
        }
        throw;
    }
}

void DesktopHost::Impl::commit_display() {
    restore_title();
    pending = false;
    deadline_ms = 0;
}

void DesktopHost::Impl::cancel() {
    if (!pending) throw Fault("no display confirmation is pending");
    apply_settings(saved_settings);
    pending = false;
    deadline_ms = 0;
    restore_title();
}

void DesktopHost::Impl::f11_pressed(bool& f11_preview) {
    // A key press never ends the run: a display change that fails here is
    // dropped and the display stays as it was.
    try {
        if (pending) {
            cancel();
        } else {
            DesktopSettings s = current_settings();
            s.fullscreen = !s.fullscreen;
            preview(s, f11_preview_timeout_ms);
            f11_preview = true;
        }
    } catch (const Fault&) {
    }
}

void DesktopHost::Impl::confirmation_key(std::uint32_t scancode) {
    try {
        if (scancode == scancode_return && now_ms() < deadline_ms) {
            commit_display();
        } else {
            cancel();
        }
    } catch (const Fault&) {
    }
}

void DesktopHost::Impl::focus_lost() {
    if (!pending) return;
    try {
        cancel();
    } catch (const Fault&) {
    }
}

void DesktopHost::Impl::expire_display() { cancel(); }

DesktopSettings DesktopHost::display_settings() const { return impl_->current_settings(); }

void DesktopHost::preview_display(const DesktopSettings& settings, std::uint32_t timeout_ms) {
    impl_->preview(settings, timeout_ms);
}

void DesktopHost::confirm_display() {
    Impl& s = *impl_;
    if (!s.pending) throw Fault("no display confirmation is pending");
    if (s.now_ms() >= s.deadline_ms) {
        s.cancel();
        throw Fault("display confirmation expired");
    }
    s.commit_display();
}

void DesktopHost::cancel_display() { impl_->cancel(); }

void DesktopHost::resize_window(std::uint32_t width, std::uint32_t height) {
    Impl& s = *impl_;
    if (s.pending) throw Fault("confirm or cancel the pending display change before resizing");
    if (!window_size_valid(width, height)) throw Fault("desktop window size must be within 128x120 and 4096x4096");
    if (is_fullscreen(s.window) || is_maximized(s.window)) throw Fault("window resize requires a non-maximized window");
    SDL_SetWindowSize(s.window, static_cast<int>(width), static_cast<int>(height));
    sync_window();
}

}  // namespace kov
