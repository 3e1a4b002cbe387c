// One emulated second of the sound generator, a playing ADPCM unit and the CD
// audio clock mixed by the audio output, under the plain and the filtered,
// resampled profile. The output is advanced in steps the size of one
// instruction (as the bus syncs it) or one video line. The rate counter reads
// emulated seconds per second.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "cd/adpcm.hpp"
#include "cd/master_clock.hpp"
#include "sound/audio_output.hpp"
#include "cd/cd_control.hpp"
#include "sound/psg.hpp"

namespace {

using kov::master_clock_hz;

struct Machine {
    kov::CdControl cd;
    kov::Adpcm adpcm;
    kov::Psg psg;
    kov::AudioOutput out;
};

void prepare(Machine& m, bool filtered) {
    m.psg.enabled = true;
    m.psg.clocked = true;
    m.psg.write(1, 0xFF);
    for (int ch = 0; ch < 6; ++ch) {
        m.psg.write(0, static_cast<std::uint8_t>(ch));
        for (int i = 0; i < 32; ++i) m.psg.write(6, static_cast<std::uint8_t>((i * 7 + ch) & 31));
        m.psg.write(2, static_cast<std::uint8_t>(0x40 + 13 * ch));
        m.psg.write(3, 0x01);
        m.psg.write(5, 0xFF);
        m.psg.write(4, 0x9F);
    }
    m.cd.enabled = true;
    m.cd.scsi.enabled = true;
    m.cd.audio_enabled = true;
    m.adpcm.enabled = true;
    for (std::uint32_t i = 0; i < kov::Adpcm::ram_bytes; ++i) m.adpcm.ram[i] = static_cast<std::uint8_t>(i * 37 + 11);
    m.adpcm.write(13, 0x20, &m.cd);  // play from address 0, never stopping
    m.out.enable(filtered ? kov::AudioProfile::filtered : kov::AudioProfile::raw, filtered ? kov::resampled_rate_hz : kov::cd_sample_rate_hz,
                 kov::AudioTiming::vesk);
}

void BM_AudioOneEmulatedSecond(benchmark::State& state) {
    const bool filtered = state.range(0) != 0;
    const std::uint64_t step = static_cast<std::uint64_t>(state.range(1));
    Machine m;
    prepare(m, filtered);
    std::uint64_t tick = 0;
    for (auto _ : state) {
        const std::uint64_t end = tick + master_clock_hz;
        while (tick < end) {
            tick += step;
            m.out.advance_to(tick, m.cd, m.adpcm, m.psg);
        }
        m.out.drain();
    }
    benchmark::DoNotOptimize(m.out.pcm_hash);
    state.counters["emulated_s_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.SetLabel(filtered ? "filtered 48000" : "raw 44100");
}

// 15 ticks: about one instruction; 1365 ticks: one video line.
BENCHMARK(BM_AudioOneEmulatedSecond)->ArgsProduct({{0, 1}, {15, 1365}})->Unit(benchmark::kMillisecond);

}  // namespace
