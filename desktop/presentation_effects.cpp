// Presentation effects and the continuity judgement behind them.
#include "desktop/presentation_effects.hpp"

#include <cstdint>
#include <limits>

#include "platform/fault.hpp"

namespace kov {

namespace {

constexpr std::uint32_t max_extent = 8192;
constexpr std::uint64_t max_pixels = 16777216;

bool same_pixels(const VideoFrame& a, const VideoFrame& b) {
    return a.width == b.width && a.height == b.height && a.rgb == b.rgb;
}

void release(VideoFrame& f) {
    f.width = 0;
    f.height = 0;
    f.rgb.clear();
    f.rgb.shrink_to_fit();
}

PresentationObservation observation(const VideoFrame& frame, bool continued, PresentationReason reason) {
    return PresentationObservation{&frame, continued, reason == PresentationReason::none, reason};
}

}  // namespace

bool presentation_frame_valid(const VideoFrame& f) {
    const std::uint64_t pixels = std::uint64_t{f.width} * f.height;
    return f.width >= 1 && f.width <= max_extent && f.height >= 1 && f.height <= max_extent &&
           pixels <= max_pixels && f.rgb.size() == pixels * 3;
}

bool presentation_stamp_valid(const PresentationStamp& s) {
    return s.sequence != 0 && s.width >= 1 && s.width <= max_extent && s.height >= 1 && s.height <= max_extent &&
           std::uint64_t{s.width} * s.height <= max_pixels;
}

void PresentationHistory::reset() {
    last_stamp.reset();
    last_width = 0;
    last_height = 0;
    reset_pending = true;
}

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
            return PresentationObservation{reconstruction, true, false, R::repeated_frame};
        } else if (last.sequence != std::numeric_limits<std::uint64_t>::max() &&
                   stamp.sequence == last.sequence + 1) {
            const bool grew = stamp.completed_ticks > last.completed_ticks &&
                              stamp.completed_ticks - last.completed_ticks <= max_tick_gap;
            reason = grew ? R::none : R::clock_gap;
        } else {
            reason = R::sequence_gap;
        }
    }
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
    if (&frame == &last_input || &frame == &result) {
        invalidate();
        throw Fault("presentation effect input aliases a borrowed result");
    }
    if (wanted.softness > 100 || wanted.persistence > 100) {
        invalidate();
        throw Fault("presentation effect percentage out of range");
    }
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
            invalidate();
            seen = history.observe(frame, &frame, stamp);
        }
    } catch (...) {
        invalidate();
        throw;
    }
    if (!effect_on) {
        history.reset();
        settings.reset();
        release(last_input);
        release(result);
        seen.frame = &frame;
        return seen;
    }
    if (seen.reason == PresentationReason::repeated_frame) {
        seen.frame = &result;
        return seen;
    }
    try {
        const std::uint32_t soft = wanted.softness, keep = wanted.persistence;
        const bool trail = keep != 0 && seen.temporal && result.rgb.size() == frame.rgb.size();
        VideoFrame out;
        out.width = frame.width;
        out.height = frame.height;
        out.rgb.resize(frame.rgb.size());
        const std::size_t row = std::size_t(frame.width) * 3;
        for (std::uint32_t y = 0; y < frame.height; ++y) {
            const std::uint8_t* in = frame.rgb.data() + y * row;
            std::uint8_t* o = out.rgb.data() + y * row;
            const std::uint8_t* prev = trail ? result.rgb.data() + y * row : nullptr;
            for (std::uint32_t x = 0; x < frame.width; ++x) {
                // The pixel itself stands in for a missing neighbour at the edges.
                const std::uint32_t lx = x == 0 ? x : x - 1;
                const std::uint32_t rx = x + 1 == frame.width ? x : x + 1;
                for (std::uint32_t c = 0; c < 3; ++c) {
                    const std::uint32_t v = in[x * 3 + c];
                    const std::uint32_t blur = (in[lx * 3 + c] + 2 * v + in[rx * 3 + c] + 2) / 4;
                    std::uint32_t value = (v * (100 - soft) + blur * soft + 50) / 100;
                    if (prev) {
                        const std::uint32_t t = prev[x * 3 + c] * keep / 100;
                        if (t > value) value = t;
                    }
                    o[x * 3 + c] = static_cast<std::uint8_t>(value);
                }
            }
        }
        last_input.width = frame.width;
        last_input.height = frame.height;
        last_input.rgb.assign(frame.rgb.begin(), frame.rgb.end());
        result = std::move(out);
        settings = wanted;
    } catch (...) {
        invalidate();
        throw;
    }
    seen.frame = &result;
    return seen;
}

}  // namespace kov
