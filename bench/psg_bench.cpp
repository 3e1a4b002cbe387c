// Sound generator catch-up at the output rate: all six channels playing, one
// of them noise, channels 0 and 1 coupled by the LFO. One iteration is one
// emulated second of 44100 output frames; the rate counter reads emulated
// seconds per second.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "cd/master_clock.hpp"
#include "sound/audio_rates.hpp"
#include "sound/psg.hpp"

namespace {

using kov::master_clock_hz;
constexpr std::uint64_t frames_per_second = kov::cd_sample_rate_hz;

kov::Psg busy_generator() {
    kov::Psg psg;
    psg.enabled = true;
    psg.clocked = true;
    psg.write(1, 0xFF);
    for (int ch = 0; ch < 6; ++ch) {
        psg.write(0, static_cast<std::uint8_t>(ch));
        psg.write(4, 0x00);
        for (int i = 0; i < 32; ++i) psg.write(6, static_cast<std::uint8_t>((i * 7 + ch) & 31));
        psg.write(2, static_cast<std::uint8_t>(0x40 + 13 * ch));
        psg.write(3, 0x01);
        psg.write(5, 0xFF);
        psg.write(4, 0x9F);
    }
    psg.write(0, 5);
    psg.write(7, 0x9C);  // noise on, frequency 28
    psg.write(8, 2);     // LFO: modulator period 2 x its frequency
    psg.write(9, 0x01);  // depth 1, running
    return psg;
}

void BM_PsgAdvanceOneEmulatedSecond(benchmark::State& state) {
    kov::Psg psg = busy_generator();
    std::uint64_t base = 0;
    for (auto _ : state) {
        std::int64_t mix = 0;
        for (std::uint64_t f = 1; f <= frames_per_second; ++f) {
            psg.advance_to(base + f * master_clock_hz / frames_per_second);
            mix += psg.held_sum()[0];
        }
        benchmark::DoNotOptimize(mix);
        base += master_clock_hz;
    }
    state.counters["emulated_s_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                            benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PsgAdvanceOneEmulatedSecond)->Unit(benchmark::kMillisecond);

}  // namespace
