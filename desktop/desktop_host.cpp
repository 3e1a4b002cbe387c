// Desktop host: construction and teardown, taking frames in, drawing them
// into the window, reading the window back and capturing it to a PPM file.
#include "desktop/desktop_host.hpp"

#include <algorithm>
#include <memory>

#include "desktop/band_pool.hpp"
#include "desktop/desktop_host_impl.hpp"
#include "desktop/presentation_layout.hpp"
#include "desktop/sdl_checked.hpp"
#include "core/ppm.hpp"
#include "platform/fault.hpp"
#include "platform/utf8_path.hpp"

namespace kov {

using detail::checked;

namespace {

// Takes RGB frames in, runs them through the display effects when softness or persistence is set,
// and draws them letterboxed into an SDL window, either directly or through a CPU shader. A frame
// passes through image, then upload (by way of refresh_effects when an effect is on), then draw;
// for a hidden window show skips the drawing, and the pixels wait in pending_pixels. Captures run
// the same draw, off screen where the renderer allows it, and copy the pixels back. The steps
// share one Impl, whose SDL objects teardown releases after a failed construction as well as in
// the destructor.
constexpr std::uint64_t max_capture_pixels = 4194304;
// Compared with std::string::size, so a UTF-8 title with multi-byte characters reaches the limit
// in fewer than 256 characters.
constexpr std::size_t max_title_bytes = 256;

bool frame_valid(const VideoFrame& f) { return presentation_frame_valid(f); }
bool stamp_valid(const PresentationStamp& s) { return presentation_stamp_valid(s); }

// Lets a unique_ptr own a surface, so that readback frees it on its throwing paths too.
struct SurfaceFree {
    void operator()(SDL_Surface* s) const { SDL_FreeSurface(s); }
};
struct TextureFree {
    void operator()(SDL_Texture* t) const { SDL_DestroyTexture(t); }
};

}  // namespace

// The options are checked before SDL starts, so a rejected one leaves no window or subsystem to
// undo. The profile has to be in place before open_gamepads at the end, which reads its slots to
// decide which pads to open.
DesktopHost::DesktopHost(const DesktopOptions& options, HostClock clock) : impl_(std::make_unique<Impl>()) {
    Impl& s = *impl_;
    s.clock = std::move(clock);
    if (!shader_parameters_valid(options.shader_parameters)) throw Fault("shader percentage out of range");
    if (!options.effects.valid()) throw Fault("display effect percentage out of range");
    if (options.scale < 1 || options.scale > DesktopOptions::max_scale || options.title.size() > max_title_bytes)
        throw Fault("desktop scale/title out of range");
    s.shader_parameters = options.shader_parameters;
    s.effect_settings = options.effects;
    // The default scale of 3 gives 768 x 720. These are window units; on a high-DPI display the
    // output can have more pixels, which is why the drawing code asks the renderer for its size
    // instead of using these.
    s.windowed_width = 256 * options.scale;
    s.windowed_height = 240 * options.scale;
    s.profile = options.input_profile.empty() ? default_desktop_input_profile()
                                              : read_desktop_input_profile(options.input_profile);
    s.base_title = options.title;
    s.pacing = options.pacing;
    s.mode = options.mode;
    s.filter = options.filter == 1 ? 1 : 0;
    s.shader = options.shader;
    s.hidden = options.hidden;
    if (s.shader != DisplayShader::off) {
        // The shader samples its texture linearly whatever the settings say.
        s.filter = 1;
        s.uniforms = shader_uniforms(s.shader, s.shader_parameters);
        // Built only when a shader is chosen. draw_shaded dereferences it without a test, so it
        // must be reached only while the shader is not off, as draw sees to.
        s.frame_shader = std::make_unique<FrameShader>(default_band_workers());
    }
    try {
        checked(SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER) == 0, "initialize SDL desktop");
        // Set only after the init succeeded: SDL counts subsystem starts, and teardown must not
        // quit one that this host did not start.
        s.sdl_started = true;
        Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
        if (options.hidden) flags |= SDL_WINDOW_HIDDEN;
        if (options.fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
        s.window = SDL_CreateWindow(s.base_title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                    static_cast<int>(s.windowed_width), static_cast<int>(s.windowed_height),
                                    flags);
        checked(s.window != nullptr, "create desktop window");
        s.renderer = SDL_CreateRenderer(s.window, -1, 0);
        checked(s.renderer != nullptr, "create desktop renderer");
        // With vsync off, SDL_RenderPresent does not wait for the display, which leaves the timing
        // of the run to pace.
        checked(SDL_RenderSetVSync(s.renderer, 0) == 0, "disable renderer vsync");
        SDL_SetWindowMinimumSize(s.window, static_cast<int>(window_min_width), static_cast<int>(window_min_height));
        // Focus events report changes only, so the starting state is read from the window. poll
        // drops key events while this is false.
        s.focused = (SDL_GetWindowFlags(s.window) & SDL_WINDOW_INPUT_FOCUS) != 0;
        s.open_gamepads();
    } catch (...) {
        // The destructor does not run for a constructor that throws, so whatever was opened before
        // the failure is released here.
        s.teardown();
        throw;
    }
}

DesktopHost::~DesktopHost() { impl_->teardown(); }

// Releases in order of dependence: textures before the renderer that owns them, the renderer
// before its window, the subsystems after everything made from them. Each handle is tested first
// and cleared afterwards, so this works on a half-built host and does nothing harmful when called
// twice.
void DesktopHost::Impl::teardown() {
    for (auto& pad : gamepads) {
        if (pad) SDL_GameControllerClose(pad);
        pad = nullptr;
    }
    if (texture) SDL_DestroyTexture(texture);
    texture = nullptr;
    texture_width = texture_height = 0;
    if (shaded_texture) SDL_DestroyTexture(shaded_texture);
    shaded_texture = nullptr;
    shaded_width = shaded_height = 0;
    if (renderer) SDL_DestroyRenderer(renderer);
    renderer = nullptr;
    if (window) SDL_DestroyWindow(window);
    window = nullptr;
    if (sdl_started) SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER);
    sdl_started = false;
    frame_shader.reset();
}

// Takes in a frame, with a null stamp when the caller gave none. The checks come before any change
// of state, so a refused frame leaves the previous image in place. With an effect on, the frame is
// also held, so that refresh_effects can process it again when the output size changes.
void DesktopHost::Impl::image(const VideoFrame& frame, const PresentationStamp* stamp) {
    if (!frame_valid(frame)) throw Fault("invalid desktop RGB frame");
    if (stamp && !stamp_valid(*stamp)) throw Fault("invalid desktop completed-frame stamp");
    // Persistence blends over successive frames and so needs to know their identity; softness
    // alone accepts a frame without a stamp.
    if (!stamp && effect_settings.persistence != 0)
        throw Fault("desktop persistence requires an explicit completed-frame stamp");
    explicit_stamp = stamp != nullptr;
    // Without effects the frame is uploaded untouched. Dropping the held copy makes
    // refresh_effects return at once in later draws, and the stats it would have filled are
    // written here instead.
    if (effect_settings.softness == 0 && effect_settings.persistence == 0) {
        effects.invalidate();
        held_source.reset();
        held_stamp.reset();
        if (stamp) {
            last_stamp = *stamp;
        } else {
            last_stamp.reset();
        }
        stats.sequence = stamp ? stamp->sequence : 0;
        stats.completed_ticks = stamp ? stamp->completed_ticks : 0;
        stats.epoch = stamp ? stamp->epoch : 0;
        stats.temporal = false;
        stats.reason = static_cast<std::uint32_t>(PresentationReason::first_frame);
        upload(frame);
        return;
    }
    // Assigning into the held frame reuses its pixel buffer, so a steady frame size costs a copy
    // but no new allocation.
    if (held_source) {
        held_source->width = frame.width;
        held_source->height = frame.height;
        held_source->rgb.assign(frame.rgb.begin(), frame.rgb.end());
    } else {
        held_source = frame;
    }
    if (stamp) {
        held_stamp = *stamp;
    } else {
        // A frame without identity stands alone and never blends.
        held_stamp = PresentationStamp{1, 0, 0, 0, frame.width, frame.height, 0, true};
        effects.invalidate();
    }
    // Forced, because a new frame needs processing even when the output size is the one already in
    // its stamp.
    refresh_effects(true);
}

// Runs the held frame through the effects and uploads the result. The output size used is written
// into held_stamp, and an unforced call, as made by each draw, does nothing while that size still
// matches. Without an output area it returns early and the texture keeps its old pixels.
void DesktopHost::Impl::refresh_effects(bool force) {
    if (!held_source || !held_stamp) return;
    int w = 0, h = 0;
    checked(SDL_GetRendererOutputSize(renderer, &w, &h) == 0, "query effect drawable size");
    if (w <= 0 || h <= 0) return;
    // The output extent stands in for the stamp's so that a resize breaks
    // blending; it is held within the stamp's limits so that a very large
    // window does not make every present fail.
    std::uint32_t ew = std::min<std::uint32_t>(static_cast<std::uint32_t>(w), presentation_max_extent);
    std::uint32_t eh = std::min<std::uint32_t>(static_cast<std::uint32_t>(h), presentation_max_extent);
    // The product is taken in 64 bits so that it cannot wrap. The width is kept and the height cut
    // to the whole rows that fit: with a limit of 1000 pixels and a width of 300, the height would
    // become 3, for 900 pixels.
    if (std::uint64_t{ew} * eh > presentation_max_pixels) {
        eh = static_cast<std::uint32_t>(presentation_max_pixels / ew);
    }
    if (!force && held_stamp->width == ew && held_stamp->height == eh) return;
    held_stamp->width = ew;
    held_stamp->height = eh;
    const PresentationObservation seen = effects.apply(*held_source, *held_stamp, effect_settings);
    // A frame given without a stamp carries the one that image made up for it; its values must not
    // appear in the stats, which read 0 instead.
    stats.sequence = explicit_stamp ? held_stamp->sequence : 0;
    stats.completed_ticks = explicit_stamp ? held_stamp->completed_ticks : 0;
    stats.epoch = explicit_stamp ? held_stamp->epoch : 0;
    stats.temporal = effect_settings.persistence != 0 && seen.temporal;
    stats.reason = static_cast<std::uint32_t>(seen.reason);
    upload(*seen.frame);
}

// Puts a frame into the streaming texture, which is rebuilt only when the frame size changes. With
// a shader on, the pixels are also kept in shader_source, because draw_shaded works from memory
// and not from the texture.
void DesktopHost::Impl::upload(const VideoFrame& frame) {
    if (!frame_valid(frame)) throw Fault("invalid desktop RGB frame");
    if (!texture || texture_width != frame.width || texture_height != frame.height) {
        if (texture) SDL_DestroyTexture(texture);
        // Handle and size are cleared before the new texture is made, so a failed creation leaves
        // neither a dangling pointer nor a size that a later frame could match by mistake.
        texture = nullptr;
        texture_width = texture_height = 0;
        texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGB24, SDL_TEXTUREACCESS_STREAMING,
                                    static_cast<int>(frame.width), static_cast<int>(frame.height));
        checked(texture != nullptr, "create desktop streaming texture");
        ++texture_creations;
        texture_width = frame.width;
        texture_height = frame.height;
        checked(SDL_SetTextureScaleMode(texture, filter == 1 ? SDL_ScaleModeLinear : SDL_ScaleModeNearest) == 0,
                "select display texture filter");
        checked(SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_NONE) == 0, "disable texture blending");
    }
    if (hidden) {
        // Nothing shows a hidden window's texture until something draws it.
        pending_pixels.width = frame.width;
        pending_pixels.height = frame.height;
        pending_pixels.rgb.assign(frame.rgb.begin(), frame.rgb.end());
        // Each upload overwrites the pixels set aside, so after several hidden frames only the
        // last one reaches the texture.
        upload_pending = true;
    } else {
        // Rows are packed at three bytes a pixel, so a 256-pixel row has a pitch of 768.
        checked(SDL_UpdateTexture(texture, nullptr, frame.rgb.data(), static_cast<int>(frame.width * 3)) == 0,
                "upload desktop frame");
    }
    if (shader != DisplayShader::off) {
        shader_source.width = frame.width;
        shader_source.height = frame.height;
        shader_source.rgb.assign(frame.rgb.begin(), frame.rgb.end());
    }
}

// Composes the picture in whatever render target is bound and does not present it; readback relies
// on this to draw into its own target.
void DesktopHost::Impl::draw() {
    // Has to come before the pending test: after a resize this uploads again, and for a hidden
    // window that upload only fills pending_pixels.
    refresh_effects(false);
    if (upload_pending) {
        checked(SDL_UpdateTexture(texture, nullptr, pending_pixels.rgb.data(),
                                  static_cast<int>(pending_pixels.width * 3)) == 0,
                "upload desktop frame");
        upload_pending = false;
    }
    // Stays empty until a first frame has made a texture, in which case only the black clear below
    // is drawn.
    SDL_Rect dest{};
    if (texture) {
        int w = 0, h = 0;
        checked(SDL_GetRendererOutputSize(renderer, &w, &h) == 0, "query desktop output size");
        // The letterbox is computed here rather than by SDL's logical size,
        // so every mode places the frame on whole output pixels.
        const PresentationRect r = presentation_rect(mode, texture_width, texture_height,
                                                     w > 0 ? static_cast<std::uint32_t>(w) : 0,
                                                     h > 0 ? static_cast<std::uint32_t>(h) : 0);
        dest = SDL_Rect{r.x, r.y, r.w, r.h};
        // A null viewport covers the whole target, so dest counts from the output's own corner.
        checked(SDL_RenderSetViewport(renderer, nullptr) == 0, "set desktop letterbox");
    }
    // The clear also paints the letterbox bars, which the frame does not cover.
    checked(SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255) == 0, "set clear color");
    checked(SDL_RenderClear(renderer) == 0, "clear desktop target");
    if (texture && dest.w > 0 && dest.h > 0) {
        if (shader == DisplayShader::off) {
            checked(SDL_RenderCopy(renderer, texture, nullptr, &dest) == 0, "draw desktop frame");
        } else {
            draw_shaded(dest);
        }
    }
}

// Shades the kept frame at exactly the size of its destination. This is done again on each draw,
// which is how new shader parameters show without a new frame.
void DesktopHost::Impl::draw_shaded(const SDL_Rect& dest) {
    const auto w = static_cast<std::uint32_t>(dest.w), h = static_cast<std::uint32_t>(dest.h);
    frame_shader->shade(shader_source, uniforms, w, h, shaded);
    // The texture follows the destination's size, not the frame's: a resize that changes the
    // letterbox rebuilds it, and draws of equal size reuse it.
    if (!shaded_texture || shaded_width != w || shaded_height != h) {
        if (shaded_texture) SDL_DestroyTexture(shaded_texture);
        shaded_texture = nullptr;
        shaded_width = shaded_height = 0;
        shaded_texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGB24, SDL_TEXTUREACCESS_STREAMING, dest.w, dest.h);
        checked(shaded_texture != nullptr, "create desktop streaming texture");
        shaded_width = w;
        shaded_height = h;
        checked(SDL_SetTextureScaleMode(shaded_texture, SDL_ScaleModeNearest) == 0, "select display texture filter");
        checked(SDL_SetTextureBlendMode(shaded_texture, SDL_BLENDMODE_NONE) == 0, "disable texture blending");
    }
    checked(SDL_UpdateTexture(shaded_texture, nullptr, shaded.data(), dest.w * 3) == 0, "upload desktop frame");
    checked(SDL_RenderCopy(renderer, shaded_texture, nullptr, &dest) == 0, "draw desktop frame");
}

// Shows a completed frame, then counts it and ages the press pulses by one frame, for a hidden
// window too. A fault while taking in or drawing the frame leaves the count and the pulses as they
// were.
void DesktopHost::present(const VideoFrame& frame, const PresentationStamp& stamp) {
    impl_->image(frame, &stamp);
    impl_->show();
    ++impl_->stats.presented;
    impl_->completed_frame();
}

// The same for a frame without a stamp, which image refuses while persistence is on.
void DesktopHost::present(const VideoFrame& frame) {
    impl_->image(frame, nullptr);
    impl_->show();
    ++impl_->stats.presented;
    impl_->completed_frame();
}

// Drawing a hidden window would scale the frame to a back buffer nobody
// sees; a capture or a redraw draws it when it is wanted, uploading the last
// frame first. The drawing has no state of its own to keep: the image step
// already brought the effects to the output size.
void DesktopHost::Impl::show() {
    if (hidden) return;
    draw();
    SDL_RenderPresent(renderer);
}

// Draws even when the window is hidden. Unlike present it neither counts the frame nor ages the
// press pulses, so showing a frame again cannot cut a tap short.
void DesktopHost::redraw(const VideoFrame& frame) {
    impl_->image(frame, nullptr);
    impl_->draw();
    SDL_RenderPresent(impl_->renderer);
}

void DesktopHost::redraw(const VideoFrame& frame, const PresentationStamp& stamp) {
    impl_->image(frame, &stamp);
    impl_->draw();
    SDL_RenderPresent(impl_->renderer);
}

// Draws the last image afresh and returns it as packed RGB at output size. Because it goes through
// draw, the letterbox, effects and shader are in the picture, and a hidden window's waiting pixels
// are uploaded on the way.
VideoFrame DesktopHost::readback() {
    Impl& s = *impl_;
    int w = 0, h = 0;
    checked(SDL_GetRendererOutputSize(s.renderer, &w, &h) == 0, "query desktop output size");
    // Tested before anything of this size is allocated. An output of 2048 x 2048 is exactly
    // 4194304 pixels and passes; 2560 x 1640 is 4198400 and fails.
    if (w <= 0 || h <= 0 || std::uint64_t(w) * std::uint64_t(h) > max_capture_pixels)
        throw Fault("desktop capture exceeds four-million-pixel limit");
    // A render target keeps the capture off screen; a renderer without
    // target support reads its own back buffer instead.
    std::unique_ptr<SDL_Texture, TextureFree> target(
        SDL_CreateTexture(s.renderer, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_TARGET, w, h));
    if (target) checked(SDL_SetRenderTarget(s.renderer, target.get()) == 0, "bind desktop capture target");
    std::unique_ptr<SDL_Surface, SurfaceFree> surface;
    try {
        // The target was made at the size just queried, so draw finds the same output size with it
        // bound and places the frame as it would in the window.
        s.draw();
        checked(SDL_RenderSetViewport(s.renderer, nullptr) == 0, "select full desktop capture viewport");
        surface.reset(SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_RGBA32));
        checked(surface != nullptr && SDL_RenderReadPixels(s.renderer, nullptr, SDL_PIXELFORMAT_RGBA32,
                                                           surface->pixels, surface->pitch) == 0,
                "read desktop target");
    } catch (...) {
        // The target is freed as the exception leaves, so it is unbound first. The result goes
        // unchecked to let the first error through.
        if (target) SDL_SetRenderTarget(s.renderer, nullptr);
        throw;
    }
    if (target) {
        checked(SDL_SetRenderTarget(s.renderer, nullptr) == 0, "restore desktop window target");
    } else {
        // Without a target the picture went to the back buffer. It is presented only after being
        // read, since SDL does not define the buffer's contents after a present.
        SDL_RenderPresent(s.renderer);
    }
    std::unique_ptr<SDL_Surface, SurfaceFree> rgb(SDL_ConvertSurfaceFormat(surface.get(), SDL_PIXELFORMAT_RGB24, 0));
    checked(rgb != nullptr, "convert desktop capture");
    if (rgb->w <= 0 || rgb->h <= 0 || std::uint64_t(rgb->w) * std::uint64_t(rgb->h) > max_capture_pixels)
        throw Fault("invalid desktop readback dimensions");
    checked(SDL_LockSurface(rgb.get()) == 0, "lock desktop capture");
    VideoFrame out;
    out.width = static_cast<std::uint32_t>(rgb->w);
    out.height = static_cast<std::uint32_t>(rgb->h);
    out.rgb.resize(std::size_t(out.width) * out.height * 3);
    const auto* base = static_cast<const std::uint8_t*>(rgb->pixels);
    const std::size_t row = std::size_t(out.width) * 3;
    for (std::uint32_t y = 0; y < out.height; ++y) {
        // Copied row by row because a surface may pad its rows: a width of 3 needs 9 bytes, but
        // the pitch can be 12.
        std::copy_n(base + std::size_t(y) * rgb->pitch, row, out.rgb.data() + y * row);
    }
    SDL_UnlockSurface(rgb.get());
    return out;
}

void DesktopHost::capture(const std::string& path) { capture(path, {}); }

// Reads the window back before turning to the file, so a failed readback creates none. The
// outcomes where no new file could be made share one message, and a failed write has its own.
void DesktopHost::capture(const std::string& path, const OutputFaults& faults) {
    const VideoFrame frame = readback();
    switch (publish_ppm(frame, path_from_utf8(path), faults)) {
        case NewFileOutcome::published: return;
        case NewFileOutcome::target_taken:
        case NewFileOutcome::not_created:
        case NewFileOutcome::names_taken: throw Fault(desktop_capture_cannot_create);
        case NewFileOutcome::write_failed: throw Fault(desktop_capture_cannot_write);
    }
}

const DesktopStats& DesktopHost::stats() const { return impl_->stats; }

std::uint32_t DesktopHost::window_id() const { return SDL_GetWindowID(impl_->window); }

// The size is in output pixels, which can exceed the window's own units on a high-DPI display; a
// negative size is reported as 0.
std::pair<std::uint32_t, std::uint32_t> DesktopHost::drawable_size() const {
    int w = 0, h = 0;
    checked(SDL_GetRendererOutputSize(impl_->renderer, &w, &h) == 0, "query desktop drawable size");
    return {w > 0 ? static_cast<std::uint32_t>(w) : 0u, h > 0 ? static_cast<std::uint32_t>(h) : 0u};
}

// Gives an empty string instead of a fault when SDL cannot name the backend.
std::string DesktopHost::renderer_backend() const {
    SDL_RendererInfo info{};
    if (SDL_GetRendererInfo(impl_->renderer, &info) != 0 || !info.name) return "";
    return info.name;
}

bool DesktopHost::paused() const { return impl_->paused; }

// Has the pacer compare the tick count with the clock, records how late the run is, and then
// sleeps for as long as the plan says. With pacing off it returns before touching the pacer or the
// stats.
void DesktopHost::pace(std::uint64_t ticks) {
    Impl& s = *impl_;
    if (!s.pacing) return;
    const PacingPlan plan = s.pacer.plan(ticks, s.clock.now_ns(), s.paused);
    s.stats.pacing_last_lateness_ns = plan.lateness_ns;
    if (plan.lateness_ns > s.stats.pacing_max_lateness_ns) s.stats.pacing_max_lateness_ns = plan.lateness_ns;
    switch (static_cast<PacingOutcome>(plan.outcome)) {
        case PacingOutcome::late:
            ++s.stats.pacing_late_rebases;
            // A long delay counts twice, as a rebase and as a reset; a lateness exactly at the
            // threshold is a rebase only.
            if (plan.lateness_ns > pacing_reset_lateness_ns) ++s.stats.pacing_resets;
            break;
        case PacingOutcome::stale_anchor:
        case PacingOutcome::target_overflow:
            ++s.stats.pacing_resets;
            break;
        case PacingOutcome::ticks_backwards:
        case PacingOutcome::clock_backwards:
            ++s.stats.pacing_discontinuities;
            break;
        default:
            break;
    }
    if (plan.sleep_ns != 0) s.clock.sleep_ns(plan.sleep_ns);
}

void DesktopHost::reset_pacing() { impl_->pacer.anchored = false; }

// Checked before it is stored, so a bad value leaves the old ones in force. The parameters are
// kept even with the shader off, but the uniforms that draw_shaded reads are derived only when one
// is on.
void DesktopHost::set_shader_parameters(const ShaderParameters& parameters) {
    if (!shader_parameters_valid(parameters)) throw Fault("shader percentage out of range");
    Impl& s = *impl_;
    s.shader_parameters = parameters;
    // The next draw shades with the new values; nothing is redrawn now.
    if (s.shader != DisplayShader::off) s.uniforms = shader_uniforms(s.shader, s.shader_parameters);
}

// Applies new effect settings to the current image at once if a frame is held. Frames are held
// only while an effect is on, so turning the first effect on merely stores the settings, and the
// next frame is the first to show them.
void DesktopHost::set_effect_settings(const PresentationEffectSettings& settings) {
    Impl& s = *impl_;
    if (!settings.valid()) throw Fault("display effect percentage out of range");
    if (settings == s.effect_settings) return;
    // The same rule as in image, applied to the frame already held. The test precedes the
    // assignment, so a refusal leaves the old settings working.
    if (settings.persistence != 0 && s.held_source && !s.explicit_stamp)
        throw Fault("desktop persistence requires an explicit completed-frame stamp");
    s.effect_settings = settings;
    s.effects.invalidate();
    if (!s.held_source) return;
    // With the last effect turned off, the unprocessed frame goes back into the texture. It must
    // be uploaded before the reset, which discards the held copy.
    if (settings.softness == 0 && settings.persistence == 0) {
        s.upload(*s.held_source);
        s.held_source.reset();
        s.held_stamp.reset();
        s.stats.temporal = false;
        s.stats.reason = static_cast<std::uint32_t>(PresentationReason::reset);
    } else {
        s.refresh_effects(true);
    }
    s.draw();
    // SDL2's present reports no failure ("refresh display effects").
    SDL_RenderPresent(s.renderer);
}

PresentationEffectSettings DesktopHost::effect_settings() const { return impl_->effect_settings; }

bool DesktopHost::display_change_pending() const { return impl_->pending; }

}  // namespace kov
