// The two presentation filters.
#include "sound/audio_filters.hpp"

#include <cmath>
#include <stdexcept>

namespace kov {
namespace {

// Clamps to the 16-bit range, then drops the fraction toward zero.
std::int16_t to_pcm(float y) {
    // The clamp must come before the cast, because converting a float outside the target range is
    // undefined behaviour. After it, 40000 becomes 32767 and -0.9 becomes 0.
    if (y > 32767.0f) y = 32767.0f;
    if (y < -32768.0f) y = -32768.0f;
    return static_cast<std::int16_t>(y);
}

}  // namespace

// Each side is a one-pole high-pass, so a constant input fades to zero. Holding the input at 1000
// from a fresh state gives 500, then 499.25, which goes out as 499.
std::array<std::int16_t, 2> PsgPresentationFilter::process(std::int32_t left, std::int32_t right) {
    const std::array<std::int32_t, 2> in = {left, right};
    std::array<std::int16_t, 2> out{};
    for (int side = 0; side < 2; ++side) {
        const float x = static_cast<float>(in[side]) * 0.5f;
        const float delta = x - previous_input[side];
        const float decay = previous_output[side] * 0.9985f;
        const float y = delta + decay;
        previous_input[side] = x;
        // The state keeps the unclamped, untruncated float, so clipping a sample never feeds back
        // into later ones.
        previous_output[side] = y;
        out[side] = to_pcm(y);
    }
    return out;
}

std::int16_t AdpcmPresentationFilter::process(std::uint16_t value, float gain) {
    // -0.0 passes (it compares equal to 0); NaN fails both comparisons.
    if (value > 4095 || !(gain >= 0.0f && gain <= 1.0f)) {
        throw std::invalid_argument("ADPCM presentation requires 12-bit input and gain in [0,1]");
    }
    // Centres the 12-bit value before scaling: 0 gives -20480, 2048 gives 0 and 4095 gives 20470.
    const float x = static_cast<float>(static_cast<std::int32_t>(value) - 2048) * 10.0f;
    const float delta = x - previous_input;
    const float decay = previous_output * 0.997f;
    const float y = delta + decay;
    previous_input = x;
    previous_output = y;
    const float step = (y - smoothed_output) * 0.4f;
    smoothed_output = smoothed_output + step;
    // The gain closes 0.3% of its gap per call, so a cut from 1 to 0 first yields 0.997 instead of
    // a jump.
    const float gain_step = (gain - smoothed_gain) * 0.003f;
    smoothed_gain = smoothed_gain + gain_step;
    return to_pcm(smoothed_output * smoothed_gain);
}

}  // namespace kov
