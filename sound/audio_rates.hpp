// The rates at which the audio output presents sound. Every output frame is
// mixed on the CD-sample clock, 44100 Hz, the rate of Red Book CD audio; the
// resampler's one other rate is 48000 Hz, the rate most host audio devices
// run at. The command line, the WAV capture, the audio host, the report and
// the checkpoint codec all read these two.
#pragma once

#include <cstdint>

namespace kov {

inline constexpr std::uint32_t cd_sample_rate_hz = 44100;
inline constexpr std::uint32_t resampled_rate_hz = 48000;

// Whether sound may be presented at `hz` (under some profile).
constexpr bool presentation_rate(std::uint32_t hz) { return hz == cd_sample_rate_hz || hz == resampled_rate_hz; }

}  // namespace kov
