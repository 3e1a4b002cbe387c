// Presentation filters of the "filtered" audio profile: a DC blocker for the
// sound generator and a DC blocker with output and gain smoothing for ADPCM.
// Single-precision arithmetic, every intermediate rounded to float, so the
// results match bit for bit wherever the build forbids contraction.
#pragma once

#include <array>
#include <cstdint>

namespace kov {

struct PsgPresentationFilter {
    std::array<float, 2> previous_input{};   // halved input, left and right
    std::array<float, 2> previous_output{};  // left and right

    bool operator==(const PsgPresentationFilter&) const = default;

    std::array<std::int16_t, 2> process(std::int32_t left, std::int32_t right);
    void reset() { *this = PsgPresentationFilter{}; }
};

struct AdpcmPresentationFilter {
    float previous_input = 0.0f;   // scaled input
    float previous_output = 0.0f;  // high-pass output
    float smoothed_output = 0.0f;
    float smoothed_gain = 1.0f;

    bool operator==(const AdpcmPresentationFilter&) const = default;

    // Throws std::invalid_argument for a value above 4095 or a gain outside
    // [0, 1]; the state is then unchanged.
    std::int16_t process(std::uint16_t value, float gain);
    void reset() { *this = AdpcmPresentationFilter{}; }
};

}  // namespace kov
