// Kernel construction and the per-frame polyphase filter.
#include "sound/stereo_resampler.hpp"

#include <cmath>
#include <numbers>
#include <stdexcept>

namespace kov {
namespace audio_detail {

// Converts stereo frames from 44100 to 48000 Hz by convolving the last 64 input frames with one
// row of a filter table that is filled during static initialisation. Each push stores a frame,
// emits one or two outputs according to the phase, then moves the phase and the history slot on,
// so frames must arrive in time order. At 44100 Hz a push hands its frame straight back and
// changes only the two frame counters.
KernelTable build_kernel() {
    // 20 kHz cut-off relative to the 44100 Hz input.
    const double fc = 40000.0 / cd_sample_rate_hz;
    const double pi = std::numbers::pi;
    KernelTable table{};
    for (std::uint32_t r = 0; r < kernel_phases; ++r) {
        std::array<double, kernel_taps> raw{};
        double sum = 0.0;
        for (std::uint32_t j = 0; j < kernel_taps; ++j) {
            const double x = static_cast<double>(j) - 31.0 - static_cast<double>(r) / 160.0;
            // Only r = 0, j = 63 gives x = 32, the edge of the window; that tap stays zero.
            if (std::fabs(x) >= 32.0) continue;
            const double t = fc * x;
            const double sinc = t == 0.0 ? 1.0 : std::sin(pi * t) / (pi * t);
            const double window = 0.42 + 0.5 * std::cos(pi * x / 32.0) + 0.08 * std::cos(2.0 * pi * x / 32.0);
            raw[j] = fc * sinc * window;
            sum += raw[j];
        }
        std::int64_t rounded_sum = 0;
        std::uint32_t largest = 0;
        for (std::uint32_t j = 0; j < kernel_taps; ++j) {
            const auto tap = static_cast<std::int32_t>(std::llround(raw[j] / sum * static_cast<double>(kernel_unity)));
            table[r][j] = tap;
            rounded_sum += tap;
            if (tap > table[r][largest]) largest = j;
        }
        // Rounding leaves a few units over or under; the centre tap absorbs
        // them so a constant input passes at exactly unity gain.
        table[r][largest] += static_cast<std::int32_t>(kernel_unity - rounded_sum);
    }
    return table;
}

const KernelTable kernel = build_kernel();

}  // namespace audio_detail

namespace {

std::int16_t scale_q30(std::int64_t sum) {
    constexpr std::int64_t half = audio_detail::kernel_unity / 2;
    // Rounds halves away from zero, the same for both signs: 2^29 gives 1 and -2^29 gives -1.
    // Shifting a negative sum directly would round towards minus infinity instead.
    const std::int64_t q = sum >= 0 ? (sum + half) >> 30 : -((-sum + half) >> 30);
    if (q > 32767) return 32767;
    if (q < -32768) return -32768;
    return static_cast<std::int16_t>(q);
}

}  // namespace

StereoResampler::StereoResampler(std::uint32_t output_rate) : rate(output_rate) {
    if (!presentation_rate(output_rate)) {
        throw std::invalid_argument("audio output rate must be 44100 or 48000");
    }
}

void StereoResampler::reset() { *this = StereoResampler(rate); }

StereoResampler::Output StereoResampler::push(AudioFrame frame) {
    Output out;
    ++input_frames;
    if (rate == cd_sample_rate_hz) {
        out.frames[0] = frame;
        out.count = 1;
        ++output_frames;
        return out;
    }
    constexpr std::uint32_t mask = audio_detail::kernel_taps - 1;
    history[write_index] = frame;
    // Phase 0 to 133 yields one frame, 134 to 146 two: (134 + 160) / 147 = 2. Output.frames
    // therefore never needs a third place.
    out.count = (phase + output_period) / input_period;
    for (std::uint32_t i = 0; i < out.count; ++i) {
        // The row stays within 0..159: the first output uses 13..159, and a second exists only
        // from phase 134 on, where 134 + 13 - 147 = 0.
        const auto& row = audio_detail::kernel[phase + 13 - input_period * i];
        std::int64_t left = 0;
        std::int64_t right = 0;
        for (std::uint32_t j = 0; j < audio_detail::kernel_taps; ++j) {
            // Tap 0 weighs the newest frame. The unsigned difference may wrap below zero, and the
            // mask still finds the slot: 0 - 1 becomes 63.
            const AudioFrame& h = history[(write_index - j) & mask];
            left += std::int64_t{row[j]} * h.left;
            right += std::int64_t{row[j]} * h.right;
        }
        out.frames[i] = {scale_q30(left), scale_q30(right)};
    }
    phase = (phase + output_period) % input_period;
    write_index = (write_index + 1) & mask;
    output_frames += out.count;
    return out;
}

bool StereoResampler::counters_consistent() const {
    const std::uint64_t n = input_frames;
    if (rate == cd_sample_rate_hz) return write_index == 0 && phase == 0 && output_frames == n;
    // The product with 160 can pass 64 bits for a large stored count, so it is formed in 128.
    const unsigned __int128 produced = static_cast<unsigned __int128>(n) * output_period / input_period;
    const std::uint64_t cycle = n % input_period;
    return produced <= UINT64_MAX && output_frames == static_cast<std::uint64_t>(produced) &&
           phase == cycle * output_period % input_period && write_index == n % audio_detail::kernel_taps;
}

}  // namespace kov
