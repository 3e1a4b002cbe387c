// What the diagnostics' hooks cost a CPU-bound guest program (cpu_mix,
// interpreted): with nothing attached, which every ordinary run pays; with a
// disc-origin tracker attached to another machine on the thread, so every
// hook takes its slot test and finds nothing; and with the tracker attached.
// Single steps, and batches: with nothing attached on the thread, a step
// tests for the hooks once and a batch once, and then runs without them.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/batch_step.hpp"
#include "core/bus.hpp"
#include "core/step.hpp"
#ifndef KOV_OBSERVER_HOOKS_COMPILED_OUT
#include "diagnostics/disc_origin.hpp"
#endif

namespace {

enum class Attached { nothing, elsewhere, here };

struct Machine {
    kov::Bus bus;
    kov::Cpu cpu;
    std::uint16_t reset = 0;

    // The raw-payload layout: RAM banks 80-87, work RAM F8 with its
    // mirrors, I/O FF, the image at physical $100000 seen at $E000.
    bool load(const std::string& name) {
        std::ifstream in(std::string(KOV_GUEST_DIR) + "/" + name + ".bin", std::ios::binary);
        std::vector<std::uint8_t> image{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        if (image.size() != 8192) return false;
        bus.map_payload_memory();
        image[3] = 0;  // 256 passes per run
        bus.load(0x100000, image.data(), image.size());
        cpu.mpr = {0xFF, 0xF8, 0x80, 0x81, 0x82, 0x83, 0x84, 0x80};
        reset = static_cast<std::uint16_t>(image[0x1FFE] | (image[0x1FFF] << 8));
        cpu.pc = reset;
        return true;
    }
};

void run(benchmark::State& state, Attached attached) {
    Machine machine;
    Machine other;
    if (!machine.load("cpu_mix") || !other.load("cpu_mix")) {
        state.SkipWithError("cpu_mix.bin missing");
        return;
    }
#ifndef KOV_OBSERVER_HOOKS_COMPILED_OUT
    kov::DiscOrigin origin;
    if (attached == Attached::elsewhere) origin.attach(other.bus, other.cpu);
    if (attached == Attached::here) origin.attach(machine.bus, machine.cpu);
#endif
    const std::uint64_t start_steps = machine.cpu.interpreter_steps;
    for (auto _ : state) {
        for (int i = 0; i < 100000; ++i) {
            if (kov::step(machine.bus, machine.cpu, ~std::uint64_t{0}, kov::ExecutionPolicy::interpreter) !=
                kov::Exit::executed) {
                machine.cpu.pc = machine.reset;
            }
        }
    }
    state.counters["instructions/s"] = benchmark::Counter(
        static_cast<double>(machine.cpu.interpreter_steps - start_steps), benchmark::Counter::kIsRate);
}

void BM_HooksNothingAttached(benchmark::State& state) { run(state, Attached::nothing); }
BENCHMARK(BM_HooksNothingAttached)->Unit(benchmark::kMillisecond);

// With nothing attached the run loop takes its steps in batches.
void BM_HooksNothingAttachedBatched(benchmark::State& state) {
    Machine machine;
    if (!machine.load("cpu_mix")) {
        state.SkipWithError("cpu_mix.bin missing");
        return;
    }
    kov::BatchLimits limits;
    limits.budget = ~std::uint64_t{0};
    limits.stop_tick = ~std::uint64_t{0};
    std::uint64_t steps = 0;
    for (auto _ : state) {
        limits.max_steps = steps + 100000;
        while (steps < limits.max_steps) {
            if (kov::run_batch(machine.bus, machine.cpu, kov::ExecutionPolicy::interpreter, limits, steps) !=
                kov::Exit::executed) {
                machine.cpu.pc = machine.reset;
            }
        }
    }
    state.counters["instructions/s"] =
        benchmark::Counter(static_cast<double>(machine.cpu.interpreter_steps), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_HooksNothingAttachedBatched)->Unit(benchmark::kMillisecond);
// The build with the hooks compiled out (observer_hooks_off_bench) has
// nothing to attach: only the case above, to set against the same case here.
#ifndef KOV_OBSERVER_HOOKS_COMPILED_OUT
void BM_HooksTrackerOnAnotherMachine(benchmark::State& state) { run(state, Attached::elsewhere); }
void BM_HooksTrackerAttached(benchmark::State& state) { run(state, Attached::here); }
BENCHMARK(BM_HooksTrackerOnAnotherMachine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HooksTrackerAttached)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
