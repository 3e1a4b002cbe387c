// The test adapter's declaration (three events on the two banks, two
// settings), its machine, and one instruction run between the runtime's
// before and after hooks as the run loop runs it.
#include "tests/diagnostics/support/test_title_adapter.hpp"

#include <limits>

#include "core/step.hpp"

namespace kov::test {

TitleAdapterSpec test_title_adapter(std::function<void(TitleAdapterContext&)> handler) {
    TitleAdapterSpec spec;
    spec.id = "test-adapter";
    spec.manifest_sha256 = test_adapter_manifest;
    spec.state_bytes = test_adapter_state_bytes;
    spec.settings = {{"a", -10, 10, 0}, {"b", 0, 100, 5}};
    spec.events = {
        {"load-a", 0xE000, mpr_bank80, 0, {0xA9, 0x42}},
        {"store-a", 0xE002, mpr_bank80, 0, {0x8D, 0x10, 0x20}},
        {"load-a-81", 0xE000, mpr_bank81, 0, {0xA9, 0x42}},
    };
    spec.handler = std::move(handler);
    return spec;
}

TitleMachine::TitleMachine() {
    const std::uint8_t code[] = {0xA9, 0x42, 0x8D, 0x10, 0x20};
    bus.load(0x100000, code, sizeof code);
    bus.load(0x102000, code, 2);
    cpu.pc = 0xE000;
    cpu.ticks = 1000;
    cpu.cycles = 100;
}

void run_instruction(TitleAdapterRuntime& runtime, Bus& bus, Cpu& cpu) {
    const TitleAdapterRuntime::Pending pending = runtime.before(bus, cpu);
    step(bus, cpu, std::numeric_limits<std::uint64_t>::max(), ExecutionPolicy::interpreter);
    runtime.after(pending, bus, cpu);
}

}  // namespace kov::test
