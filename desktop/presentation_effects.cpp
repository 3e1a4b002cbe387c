// Presentation effects and the continuity judgement behind them.
#include "desktop/presentation_effects.hpp"

#include <cstdint>
#include <limits>

#include "platform/fault.hpp"

namespace kov {

namespace {

bool same_pixels(const VideoFrame& a, const VideoFrame& b) {
    return a.width == b.width && a.height == b.height && a.rgb == b.rgb;
}

void release(VideoFrame& f) {
    f.width = 0;
    f.height = 0;
    f.rgb.clear();
    f.rgb.shrink_to_fit();
}

// One channel softened: a rounded [1, 2, 1] / 4 blur of it and its
// neighbours, mixed in by `soft` percent. Every sum stays below 2^16
// (255 * 100 + 50 at most), which lets the compiler work in 16-bit lanes.
inline std::uint8_t soften(std::uint16_t l, std::uint16_t v, std::uint16_t r, std::uint16_t soft) {
    // With l = 0, v = 255 and r = 0 the blur is (510 + 2) / 4 = 128; at soft 50 the mix is 12750 +
    // 6400 + 50 = 19200, which gives 192.
    const auto blur = static_cast<std::uint16_t>(static_cast<std::uint16_t>(l + 2 * v + r + 2) / 4);
    const auto mixed = static_cast<std::uint16_t>(v * (100 - soft) + blur * soft + 50);
    return static_cast<std::uint8_t>(mixed / 100);
}

// One row of RGB bytes. The pixel itself stands in for a missing neighbour
// at the edges; between them the neighbours of a byte lie three bytes away,
// and the loop runs on many bytes at once.
void soften_row(const std::uint8_t* __restrict in, std::uint8_t* __restrict out, std::uint32_t width,
                std::uint16_t soft) {
    const std::size_t n = std::size_t(width) * 3;
    // A single pixel has no neighbour on either side, so the loops below would read outside its
    // three bytes.
    if (width == 1) {
        for (std::size_t i = 0; i < 3; ++i) out[i] = soften(in[i], in[i], in[i], soft);
        return;
    }
    for (std::size_t i = 0; i < 3; ++i) out[i] = soften(in[i], in[i], in[i + 3], soft);
    for (std::size_t i = 3; i + 3 < n; ++i) out[i] = soften(in[i - 3], in[i], in[i + 3], soft);
    for (std::size_t i = n - 3; i < n; ++i) out[i] = soften(in[i - 3], in[i], in[i], soft);
}

// The persistence trail: each byte at least `keep` percent of the previous
// output's, rounded down.
void keep_trail(const std::uint8_t* __restrict previous, std::uint8_t* __restrict out, std::size_t n,
                std::uint16_t keep) {
    for (std::size_t i = 0; i < n; ++i) {
        // Rounding down lets a trail die out: at keep 90, 200 becomes 180 and 1 becomes 0. Only
        // keep 100 holds a bright byte unchanged.
        const auto trail = static_cast<std::uint8_t>(static_cast<std::uint16_t>(previous[i] * keep) / 100);
        out[i] = trail > out[i] ? trail : out[i];
    }
}

PresentationObservation observation(const VideoFrame& frame, bool continued, PresentationReason reason) {
    return PresentationObservation{&frame, continued, reason == PresentationReason::none, reason};
}

}  // namespace

namespace {

bool extent_valid(std::uint32_t width, std::uint32_t height) {
    // Both limits are needed: 8192x2048 passes with exactly 16777216 pixels, while 8192x8192 fits
    // on each side but not in total.
    return width >= 1 && width <= presentation_max_extent && height >= 1 && height <= presentation_max_extent &&
           std::uint64_t{width} * height <= presentation_max_pixels;
}

}  // namespace

bool presentation_frame_valid(const VideoFrame& f) {
    return extent_valid(f.width, f.height) && f.rgb.size() == std::uint64_t{f.width} * f.height * 3;
}

bool presentation_stamp_valid(const PresentationStamp& s) { return s.sequence != 0 && extent_valid(s.width, s.height); }

// The pending flag makes the next accepted frame report reset instead of first_frame, unless its
// stamp is a cut.
void PresentationHistory::reset() {
    last_stamp.reset();
    last_width = 0;
    last_height = 0;
    reset_pending = true;
}

// Rejected input clears the history, so the next accepted frame cannot blend across the failure.
// The first check that applies names the reason, and the returned frame pointer borrows from the
// arguments.
PresentationObservation PresentationHistory::observe(const VideoFrame& frame, const VideoFrame* reconstruction,
                                                     const PresentationStamp& stamp) {
    using R = PresentationReason;
    if (!presentation_frame_valid(frame) || !presentation_stamp_valid(stamp)) {
        reset();
        throw Fault("invalid original frame or presentation stamp");
    }
    if (!reconstruction) {
        reset();
        return observation(frame, false, R::missing_reconstruction);
    }
    if (!presentation_frame_valid(*reconstruction)) {
        reset();
        return observation(frame, false, R::invalid_reconstruction);
    }
    if (!same_pixels(frame, *reconstruction)) {
        reset();
        return observation(frame, false, R::pixel_mismatch);
    }
    R reason;
    if (!last_stamp) {
        reason = stamp.cut ? R::cut : (reset_pending ? R::reset : R::first_frame);
    } else {
        const PresentationStamp& last = *last_stamp;
        if (stamp.epoch != last.epoch) {
            reason = R::epoch_change;
        } else if (stamp.scene != last.scene) {
            reason = R::scene_change;
        } else if (stamp.view != last.view) {
            reason = R::view_change;
        } else if (stamp.width != last.width || stamp.height != last.height || frame.width != last_width ||
                   frame.height != last_height) {
            reason = R::extent_change;
        } else if (stamp.cut) {
            reason = R::cut;
        } else if (stamp.sequence == last.sequence && stamp.completed_ticks == last.completed_ticks) {
            // A repeat leaves the history as it was. It is tested after the cut flag, so a
            // repeated stamp marked as a cut reports cut.
            return PresentationObservation{reconstruction, true, false, R::repeated_frame};
        } else if (last.sequence != std::numeric_limits<std::uint64_t>::max() &&
                   stamp.sequence == last.sequence + 1) {
            // Ticks must strictly grow, which also keeps the unsigned subtraction from wrapping.
            // With the default limit a gap of 4194304 still blends and 4194305 reports clock_gap.
            const bool grew = stamp.completed_ticks > last.completed_ticks &&
                              stamp.completed_ticks - last.completed_ticks <= max_tick_gap;
            reason = grew ? R::none : R::clock_gap;
        } else {
            // Also reached when the sequence repeats with different ticks, or when the last one
            // was the 64-bit maximum and has no successor.
            reason = R::sequence_gap;
        }
    }
    // Stored even after a break such as scene_change, so the break costs one unblended frame and
    // the next can blend again.
    last_stamp = stamp;
    last_width = frame.width;
    last_height = frame.height;
    reset_pending = false;
    return observation(*reconstruction, true, reason);
}

void PresentationEffects::invalidate() {
    history.reset();
    settings.reset();
    release(last_input);
    release(result);
}

PresentationObservation PresentationEffects::apply(const VideoFrame& frame, const PresentationStamp& stamp,
                                                   const PresentationEffectSettings& wanted) {
    // Both buffers are released or overwritten during this call, so the caller must pass a frame
    // of its own, not one returned earlier.
    if (&frame == &last_input || &frame == &result) {
        invalidate();
        throw Fault("presentation effect input aliases a borrowed result");
    }
    if (!wanted.valid()) {
        invalidate();
        throw Fault("presentation effect percentage out of range");
    }
    // The old output was made under other percentages, so neither reuse nor a trail may draw on
    // it. Clearing the history forces a fresh computation even for a repeated stamp.
    if (settings && *settings != wanted) {
        history.reset();
        settings.reset();
        release(last_input);
        release(result);
    }
    const bool effect_on = wanted.softness != 0 || wanted.persistence != 0;
    PresentationObservation seen;
    try {
        seen = history.observe(frame, &frame, stamp);
        // A repeated stamp counts only with identical pixels as well.
        if (effect_on && seen.reason == PresentationReason::repeated_frame && !same_pixels(frame, last_input)) {
            // With the history cleared the second look cannot report repeated_frame, so the
            // changed pixels are processed, without a trail.
            invalidate();
            seen = history.observe(frame, &frame, stamp);
        }
    } catch (...) {
        invalidate();
        throw;
    }
    if (!effect_on) {
        // With both percentages at zero no state is kept and the caller's own frame is handed
        // back; turning an effect on later starts without a trail.
        history.reset();
        settings.reset();
        release(last_input);
        release(result);
        seen.frame = &frame;
        return seen;
    }
    // The stored output is shown again without another pass, so presenting one frame several times
    // does not decay the trail further.
    if (seen.reason == PresentationReason::repeated_frame) {
        seen.frame = &result;
        return seen;
    }
    try {
        const std::uint32_t soft = wanted.softness, keep = wanted.persistence;
        const bool trail = keep != 0 && seen.temporal && result.rgb.size() == frame.rgb.size();
        // Built apart from result, which is still read as the previous output for the trail.
        VideoFrame out;
        out.width = frame.width;
        out.height = frame.height;
        out.rgb.resize(frame.rgb.size());
        const std::size_t row = std::size_t(frame.width) * 3;
        for (std::uint32_t y = 0; y < frame.height; ++y) {
            const std::size_t at = y * row;
            soften_row(frame.rgb.data() + at, out.rgb.data() + at, frame.width, static_cast<std::uint16_t>(soft));
            if (trail) keep_trail(result.rgb.data() + at, out.rgb.data() + at, row, static_cast<std::uint16_t>(keep));
        }
        last_input.width = frame.width;
        last_input.height = frame.height;
        last_input.rgb.assign(frame.rgb.begin(), frame.rgb.end());
        result = std::move(out);
        settings = wanted;
    } catch (...) {
        // The history already holds this stamp; left in place, a retry with the same stamp could
        // be taken as a repeat and show an older output.
        invalidate();
        throw;
    }
    seen.frame = &result;
    return seen;
}

}  // namespace kov
