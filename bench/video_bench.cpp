// Continuous video of a busy scene (full background, 64 sprites, a raster
// interrupt each frame): emulated frames per second of the video model.
#include <benchmark/benchmark.h>

#include <array>

#include "core/bus.hpp"

namespace {

// Selects register n through port 0 first, since the data ports carry no register number, then
// sends the low byte to port 2 and the high byte to port 3: 0x041F goes out as 0x1F, then 0x04.
void set_register(kov::Bus& bus, std::uint8_t n, std::uint16_t v) {
    bus.write_vdc(0, n);
    bus.write_vdc(2, static_cast<std::uint8_t>(v & 0xFF));
    bus.write_vdc(3, static_cast<std::uint8_t>(v >> 8));
}

void busy_scene(kov::Bus& bus) {
    bus.enable_continuous_video();
    bus.vdc.queued_access = false;
    set_register(bus, 10, 0x0202);
    set_register(bus, 11, 0x041F);
    set_register(bus, 12, 0x0F02);
    set_register(bus, 13, 0x00EF);
    set_register(bus, 14, 0x0004);
    set_register(bus, 5, 0x00CC);
    set_register(bus, 6, 64 + 120);
    set_register(bus, 9, 0x0010);
    set_register(bus, 15, 0x0010);
    set_register(bus, 19, 0x7F00);
    // The fixed seed gives each run the same scene, which keeps timings comparable. The generator
    // wraps modulo 2^32 and drops its low eight bits, which repeat quickly: the first call turns 1
    // into 1103527590 and yields 4310654.
    std::uint32_t seed = 1;
    auto next = [&] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
    // Stops short of 0x7F00, where register 19 points and the sprite loop writes. It must run
    // before the next loop, which narrows the first 2048 words to 64..1963.
    for (std::uint32_t a = 0; a < 0x7F00; ++a) bus.vdc.vram[a] = static_cast<std::uint16_t>(next());
    for (std::uint32_t a = 0; a < 2048; ++a) bus.vdc.vram[a] = static_cast<std::uint16_t>(64 + next() % 1900);
    // Four words per entry fill 0x7F00 to 0x7FFF. The factors 37 and 53 share no divisor with 240
    // and 256, so no two entries have the same first or second word; entry 7 starts with 64 + 259
    // % 240 = 83.
    for (std::uint32_t i = 0; i < 64; ++i) {
        bus.vdc.vram[0x7F00 + 4 * i] = static_cast<std::uint16_t>(64 + (i * 37) % 240);
        bus.vdc.vram[0x7F01 + 4 * i] = static_cast<std::uint16_t>(32 + (i * 53) % 256);
        bus.vdc.vram[0x7F02 + 4 * i] = static_cast<std::uint16_t>(0x200 + 2 * i);
        bus.vdc.vram[0x7F03 + 4 * i] = static_cast<std::uint16_t>(i % 16);
    }
    for (std::uint16_t i = 0; i < 512; ++i) bus.vce.palette[i] = static_cast<std::uint16_t>(next() & 0x1FF);
    bus.vdc.enable_raster();
}

void ContinuousVideoBusyScene(benchmark::State& state) {
    kov::Bus bus;
    busy_scene(bus);
    // 357630 ticks, which 30 divides exactly: 11921 calls end right on the frame boundary.
    constexpr std::uint64_t frame_ticks = 262ull * 1365;
    for (auto _ : state) {
        // The processor syncs the controller every few dozen ticks.
        for (std::uint64_t t = 0; t < frame_ticks; t += 30) bus.vdc.advance(30, bus.vce);
        if (bus.vdc.irq1) bus.vdc.read(0);
    }
    state.counters["frames_per_second"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                            benchmark::Counter::kIsRate);
}
BENCHMARK(ContinuousVideoBusyScene)->Unit(benchmark::kMillisecond);

// A running program's pattern: the processor syncs before each of its
// accesses (mostly with no time passed) and after each instruction.
void ContinuousVideoInstructionSyncs(benchmark::State& state) {
    kov::Bus bus;
    busy_scene(bus);
    constexpr std::uint64_t frame_ticks = 262ull * 1365;
    constexpr std::array<std::uint64_t, 8> instruction_ticks = {6, 12, 18, 9, 24, 6, 15, 12};
    // Both counters outlive an iteration, so the pattern continues where it stopped and an overrun
    // of at most 23 ticks counts towards the next frame.
    std::size_t next = 0;
    std::uint64_t spent = 0;
    for (auto _ : state) {
        const std::uint64_t frame_end = (bus.vdc.frames + 1) * frame_ticks;
        while (spent < frame_end) {
            for (int access = 0; access < 4; ++access) bus.vdc.advance(0, bus.vce);
            const std::uint64_t ticks = instruction_ticks[next++ % instruction_ticks.size()];
            bus.vdc.advance(ticks, bus.vce);
            spent += ticks;
        }
        if (bus.vdc.irq1) bus.vdc.read(0);
    }
    state.counters["frames_per_second"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                            benchmark::Counter::kIsRate);
}
BENCHMARK(ContinuousVideoInstructionSyncs)->Unit(benchmark::kMillisecond);

void ContinuousVideoWholeFrameAdvance(benchmark::State& state) {
    kov::Bus bus;
    busy_scene(bus);
    // A single call spans the frame and irq1 is not answered, which leaves out the cost of
    // frequent syncs.
    for (auto _ : state) bus.vdc.advance(262ull * 1365, bus.vce);
    state.counters["frames_per_second"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                            benchmark::Counter::kIsRate);
}
BENCHMARK(ContinuousVideoWholeFrameAdvance)->Unit(benchmark::kMillisecond);

}  // namespace
