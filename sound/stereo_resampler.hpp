// Polyphase 44100 -> 48000 Hz stereo resampler ("sinc64-q30-v1"): 64 taps,
// 160 phases of a Blackman-windowed sinc in Q30, exact integer arithmetic so
// the output is the same on every machine. At 44100 Hz it passes frames
// through unchanged.
#pragma once

#include <array>
#include <cstdint>

#include "platform/field_walk.hpp"
#include "sound/audio_rates.hpp"

namespace kov {

struct AudioFrame {
    std::int16_t left = 0;
    std::int16_t right = 0;

    template <typename F, typename... R>
    static constexpr void walk(F&& f, R&... r) {
        f("left", r.left...);
        f("right", r.right...);
    }
    template <typename F> void visit(F&& f) { walk(f, *this); }
    template <typename F> void visit(F&& f) const { walk(f, *this); }
    bool operator==(const AudioFrame& other) const { return same_state(*this, other); }
};

namespace audio_detail {

constexpr std::uint32_t kernel_phases = 160;
constexpr std::uint32_t kernel_taps = 64;
constexpr std::int64_t kernel_unity = std::int64_t{1} << 30;  // Q30 one
using KernelTable = std::array<std::array<std::int32_t, kernel_taps>, kernel_phases>;

// Built once at start-up in double precision; every row sums to exactly 2^30.
extern const KernelTable kernel;

KernelTable build_kernel();

}  // namespace audio_detail

struct StereoResampler {
    // 147 input frames at 44100 Hz span the time of 160 output frames at 48000 Hz.
    static constexpr std::uint32_t input_period = 147;
    static constexpr std::uint32_t output_period = 160;
    static_assert(std::uint64_t{cd_sample_rate_hz} * output_period == std::uint64_t{resampled_rate_hz} * input_period);

    struct Output {
        std::array<AudioFrame, 2> frames{};
        std::uint32_t count = 0;
    };

    std::uint32_t rate = cd_sample_rate_hz;
    std::uint32_t write_index = 0;  // next history slot, 0..63
    std::uint32_t phase = 0;        // 0..146
    std::uint64_t input_frames = 0;
    std::uint64_t output_frames = 0;
    std::array<AudioFrame, audio_detail::kernel_taps> history{};

    // Throws std::invalid_argument unless rate is 44100 or 48000.
    explicit StereoResampler(std::uint32_t output_rate);

    template <typename F, typename... R>
    static constexpr void walk(F&& f, R&... r) {
        f("rate", r.rate...);
        f("write_index", r.write_index...);
        f("phase", r.phase...);
        f("input_frames", r.input_frames...);
        f("output_frames", r.output_frames...);
        f("history", r.history...);
    }
    template <typename F> void visit(F&& f) { walk(f, *this); }
    template <typename F> void visit(F&& f) const { walk(f, *this); }
    bool operator==(const StereoResampler& other) const { return same_state(*this, other); }

    void reset();
    Output push(AudioFrame frame);

    // Source frames between a frame going in and its time coming out: the
    // kernel's centre lies 31 frames back at 48000 Hz; none at 44100.
    std::uint32_t latency_source_frames() const { return rate == resampled_rate_hz ? 31 : 0; }

    // ---- Checks of a stored record; each holds for every state a run reaches ----
    // The next history slot and the phase.
    bool position_in_range() const { return write_index < audio_detail::kernel_taps && phase < input_period; }
    // Whether the slot, the phase and the output count are the ones the
    // input count leaves: at 44100 Hz every frame passes and nothing moves;
    // at 48000 Hz n frames in give floor(n x 160 / 147) out, phase
    // (n mod 147) x 160 mod 147 and slot n mod 64.
    bool counters_consistent() const;
};

}  // namespace kov
