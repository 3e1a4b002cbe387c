// Translated code against the interpreter on the same CPU-bound guest loop
// (jit_bench: an indexed add, a store and a checksum, 64 x 256 times). The
// benchmark links the tests' fixture module, translated from a capture of
// that very program, so every instruction of the loop has a page block.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/batch_step.hpp"
#include "core/bus.hpp"
#include "core/step.hpp"

namespace {

// The raw-payload test layout: RAM banks 80-87, work RAM F8, I/O FF, the
// image at physical $100000 seen at $E000.
struct Machine {
    kov::Bus bus;
    kov::Cpu cpu;
    std::uint16_t reset = 0;

    Machine() {
        std::ifstream in(std::string(KOV_GUEST_DIR) + "/jit_bench.bin", std::ios::binary);
        if (!in) throw std::runtime_error("missing guest program jit_bench");
        const std::vector<std::uint8_t> image{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        bus.map_payload_memory();
        bus.load(0x100000, image.data(), image.size());
        cpu.mpr = {0xFF, 0xF8, 0x80, 0x81, 0x82, 0x83, 0x84, 0x80};
        reset = static_cast<std::uint16_t>(image[0x1FFE] | (image[0x1FFF] << 8));
    }

    // One pass of the program; returns the instructions retired.
    std::uint64_t pass(kov::ExecutionPolicy policy) {
        cpu.pc = reset;
        const std::uint64_t before = cpu.native_steps + cpu.interpreter_steps;
        while (kov::step(bus, cpu, ~std::uint64_t{0}, policy) == kov::Exit::executed) {
        }
        return cpu.native_steps + cpu.interpreter_steps - before;
    }

    // The same pass as the run loop takes it: in one batch.
    std::uint64_t batched_pass(kov::ExecutionPolicy policy) {
        cpu.pc = reset;
        const std::uint64_t before = cpu.native_steps + cpu.interpreter_steps;
        kov::BatchLimits limits;
        limits.budget = ~std::uint64_t{0};
        limits.stop_tick = ~std::uint64_t{0};
        limits.max_steps = ~std::uint64_t{0};
        std::uint64_t steps = 0;
        while (kov::run_batch(bus, cpu, policy, limits, steps) == kov::Exit::executed) {
        }
        return cpu.native_steps + cpu.interpreter_steps - before;
    }
};

void run(benchmark::State& state, kov::ExecutionPolicy policy, bool batched) {
    Machine machine;
    std::uint64_t instructions = 0;
    for (auto _ : state) instructions += batched ? machine.batched_pass(policy) : machine.pass(policy);
    if (policy == kov::ExecutionPolicy::native && machine.cpu.interpreter_steps != 0) {
        state.SkipWithError("the native pass ran interpreted instructions");
    }
    state.counters["instructions"] = benchmark::Counter(static_cast<double>(instructions), benchmark::Counter::kIsRate);
}

void BM_NativePolicy(benchmark::State& state) { run(state, kov::ExecutionPolicy::native, false); }
void BM_InterpreterPolicy(benchmark::State& state) { run(state, kov::ExecutionPolicy::interpreter, false); }
void BM_NativePolicyBatched(benchmark::State& state) { run(state, kov::ExecutionPolicy::native, true); }
void BM_InterpreterPolicyBatched(benchmark::State& state) { run(state, kov::ExecutionPolicy::interpreter, true); }

BENCHMARK(BM_NativePolicy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InterpreterPolicy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NativePolicyBatched)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InterpreterPolicyBatched)->Unit(benchmark::kMillisecond);

}  // namespace
