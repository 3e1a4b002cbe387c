// Whole HuCard programs, processor plus video: emulated frames per second of
// a booted machine with the continuous video output, the interrupt
// controller, the sound generator and the joypad attached. One program is our
// raster-split scene (an idle loop woken by three video interrupts a frame),
// the other cc65's console "hello" spinning in C.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/boot_devices.hpp"
#include "core/bus.hpp"
#include "core/cpu.hpp"
#include "core/hucard.hpp"
#include "core/step.hpp"

namespace {

std::vector<std::uint8_t> read_program(const std::string& name) {
    std::ifstream in(std::filesystem::path(KOV_GUEST_DIR) / (name + ".bin"), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void run_hucard(benchmark::State& state, const std::string& name, kov::ExecutionPolicy policy) {
    const std::vector<std::uint8_t> rom = read_program(name);
    if (rom.empty()) {
        state.SkipWithError(("guest program " + name + " not built").c_str());
        return;
    }
    kov::Bus bus;
    kov::Cpu cpu;
    const kov::DecodedHuCard decoded =
        kov::decode_hucard(rom, kov::HuCardHeader::none, kov::HuCardEncoding::linear, kov::HuCardProfile::base);
    bus.configure_hucard(kov::HuCardProfile::base, decoded.bytes, 0);
    kov::attach_boot_devices(bus, kov::BootDevices::hucard);
    bus.enable_joypad(true, false);
    bus.power_on_cpu(cpu, 0, 0);
    for (auto _ : state) {
        const std::uint64_t target = bus.vdc.video_output.frames + 1;
        while (bus.vdc.video_output.frames < target) {
            if (kov::step(bus, cpu, ~std::uint64_t{0}, policy) != kov::Exit::executed) {
                state.SkipWithError("the program stopped");
                return;
            }
        }
    }
    state.counters["frames_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void HuCardVideoScene(benchmark::State& state) {
    run_hucard(state, "video_scene", kov::ExecutionPolicy::interpreter);
}
BENCHMARK(HuCardVideoScene)->Unit(benchmark::kMillisecond);

void HuCardCProgram(benchmark::State& state) { run_hucard(state, "pce_hello", kov::ExecutionPolicy::interpreter); }
BENCHMARK(HuCardCProgram)->Unit(benchmark::kMillisecond);

}  // namespace
