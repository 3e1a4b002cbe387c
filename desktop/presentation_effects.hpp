// Software presentation effects: a horizontal softness blur and a decaying
// persistence trail, run on the CPU before upload, with the history that
// decides frame by frame whether blending with the last output is sound.
#pragma once

#include <cstdint>
#include <optional>

#include "core/video_frame.hpp"
#include "desktop/presentation_stamp.hpp"

namespace kov {

struct PresentationObservation {
    const VideoFrame* frame = nullptr;  // the frame to show; borrowed
    bool continued = false;             // the history accepted the frame
    bool temporal = false;              // blending with the last output is sound
    PresentationReason reason = PresentationReason::first_frame;
};

struct PresentationHistory {
    // Master-clock ticks two consecutive frames may lie apart and still blend
    // (about 195 ms of guest time).
    std::uint64_t max_tick_gap = 4194304;
    std::optional<PresentationStamp> last_stamp;
    std::uint32_t last_width = 0;
    std::uint32_t last_height = 0;
    bool reset_pending = false;

    PresentationObservation observe(const VideoFrame& frame, const VideoFrame* reconstruction,
                                    const PresentationStamp& stamp);
    void reset();
};

struct PresentationEffects {
    PresentationHistory history;
    std::optional<PresentationEffectSettings> settings;  // of the last computed output
    VideoFrame last_input;
    VideoFrame result;

    // The returned frame stays valid until the next apply or invalidate.
    PresentationObservation apply(const VideoFrame& frame, const PresentationStamp& stamp,
                                  const PresentationEffectSettings& settings);
    void invalidate();
};

// Frame and stamp limits shared with the host's own checks.
bool presentation_frame_valid(const VideoFrame& frame);
bool presentation_stamp_valid(const PresentationStamp& stamp);

}  // namespace kov
