// Interpreter throughput with no devices attached: the cpu_mix guest program
// looped forever, reported as guest instructions and cycles per second.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/batch_step.hpp"
#include "core/bus.hpp"
#include "core/step.hpp"

namespace {

std::vector<std::uint8_t> read_program(const std::string& name) {
    std::ifstream in(std::string(KOV_GUEST_DIR) + "/" + name + ".bin", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void BM_InterpreterCpuMix(benchmark::State& state) {
    kov::Bus bus;
    bus.map_payload_memory();
    std::vector<std::uint8_t> image = read_program("cpu_mix");
    if (image.size() < 8) {
        state.SkipWithError("cpu_mix.bin missing");
        return;
    }
    image[3] = 0;  // 256 passes per run
    bus.load(0x100000, image.data(), image.size());
    kov::Cpu cpu;
    cpu.mpr = {0xFF, 0xF8, 0x80, 0x81, 0x82, 0x83, 0x84, 0x80};
    const std::uint16_t reset = static_cast<std::uint16_t>(image[0x1FFE] | (image[0x1FFF] << 8));
    cpu.pc = reset;
    const std::uint64_t start_steps = cpu.interpreter_steps;
    const std::uint64_t start_cycles = cpu.cycles;
    for (auto _ : state) {
        for (int i = 0; i < 100000; ++i) {
            if (kov::step(bus, cpu, ~std::uint64_t{0}, kov::ExecutionPolicy::interpreter) != kov::Exit::executed) {
                cpu.pc = reset;
            }
        }
    }
    const double instructions = static_cast<double>(cpu.interpreter_steps - start_steps);
    state.counters["instructions/s"] = benchmark::Counter(instructions, benchmark::Counter::kIsRate);
    state.counters["cycles/s"] =
        benchmark::Counter(static_cast<double>(cpu.cycles - start_cycles), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_InterpreterCpuMix)->Unit(benchmark::kMillisecond);

// The cc65-built C program (bench/c/cpu_loop.c): zero page and stack in work
// RAM seen through both MPR0 and MPR1, code from $4000. Its sim6502 build
// runs under sim65 for a side-by-side figure. `run_to_end` runs one fresh
// machine until the program stops.
template <typename RunToEnd>
void c_program_benchmark(benchmark::State& state, RunToEnd run_to_end) {
    const std::vector<std::uint8_t> image = read_program("cpu_loop");
    if (image.empty()) {
        state.SkipWithError("cpu_loop.bin missing");
        return;
    }
    std::uint64_t cycles = 0;
    std::uint64_t instructions = 0;
    for (auto _ : state) {
        state.PauseTiming();
        kov::Bus bus;
        bus.map_payload_memory();
        bus.load(0x100000, image.data(), image.size());
        kov::Cpu cpu;
        cpu.mpr = {0xF8, 0xF8, 0x80, 0x81, 0x82, 0x83, 0x84, 0x85};
        cpu.pc = 0x4000;
        state.ResumeTiming();
        run_to_end(bus, cpu);
        cycles += cpu.cycles;
        instructions += cpu.interpreter_steps;
    }
    state.counters["instructions/s"] = benchmark::Counter(static_cast<double>(instructions), benchmark::Counter::kIsRate);
    state.counters["cycles/s"] = benchmark::Counter(static_cast<double>(cycles), benchmark::Counter::kIsRate);
}

// One step at a time, as single steps run.
void BM_InterpreterCProgram(benchmark::State& state) {
    c_program_benchmark(state, [](kov::Bus& bus, kov::Cpu& cpu) {
        while (kov::step(bus, cpu, ~std::uint64_t{0}, kov::ExecutionPolicy::interpreter) == kov::Exit::executed) {
        }
    });
}
BENCHMARK(BM_InterpreterCProgram)->Unit(benchmark::kMillisecond);

// The same program as the run loop runs it: one batch of steps to the end.
void BM_InterpreterCProgramBatched(benchmark::State& state) {
    c_program_benchmark(state, [](kov::Bus& bus, kov::Cpu& cpu) {
        kov::BatchLimits limits;
        limits.budget = ~std::uint64_t{0};
        limits.stop_tick = ~std::uint64_t{0};
        limits.max_steps = ~std::uint64_t{0};
        std::uint64_t steps = 0;
        while (kov::run_batch(bus, cpu, kov::ExecutionPolicy::interpreter, limits, steps) == kov::Exit::executed) {
        }
    });
}
BENCHMARK(BM_InterpreterCProgramBatched)->Unit(benchmark::kMillisecond);

}  // namespace
