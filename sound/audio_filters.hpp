// Presentation filters of the "filtered" audio profile: a DC blocker for the
// sound generator and a DC blocker with output and gain smoothing for ADPCM.
// Single-precision arithmetic, every intermediate rounded to float, so the
// results match bit for bit wherever the build forbids contraction.
#pragma once

#include <array>
#include <cstdint>

#include "platform/field_walk.hpp"

namespace kov {

struct PsgPresentationFilter {
    std::array<float, 2> previous_input{};   // halved input, left and right
    std::array<float, 2> previous_output{};  // left and right

    template <typename F, typename... R>
    static constexpr void walk(F&& f, R&... r) {
        f("previous_input", r.previous_input...);
        f("previous_output", r.previous_output...);
    }
    template <typename F> void visit(F&& f) { walk(f, *this); }
    template <typename F> void visit(F&& f) const { walk(f, *this); }
    bool operator==(const PsgPresentationFilter& other) const { return same_state(*this, other); }

    std::array<std::int16_t, 2> process(std::int32_t left, std::int32_t right);
    void reset() { *this = PsgPresentationFilter{}; }
};

struct AdpcmPresentationFilter {
    float previous_input = 0.0f;   // scaled input
    float previous_output = 0.0f;  // high-pass output
    float smoothed_output = 0.0f;
    float smoothed_gain = 1.0f;

    template <typename F, typename... R>
    static constexpr void walk(F&& f, R&... r) {
        f("previous_input", r.previous_input...);
        f("previous_output", r.previous_output...);
        f("smoothed_output", r.smoothed_output...);
        f("smoothed_gain", r.smoothed_gain...);
    }
    template <typename F> void visit(F&& f) { walk(f, *this); }
    template <typename F> void visit(F&& f) const { walk(f, *this); }
    bool operator==(const AdpcmPresentationFilter& other) const { return same_state(*this, other); }

    // Throws std::invalid_argument for a value above 4095 or a gain outside
    // [0, 1]; the state is then unchanged.
    std::int16_t process(std::uint16_t value, float gain);
    void reset() { *this = AdpcmPresentationFilter{}; }
};

}  // namespace kov
