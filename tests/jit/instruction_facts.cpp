// Test helper: prints, as one JSON document, what the program compiled from
// the instruction table: the interface version, and for every opcode whether
// it is defined, its length, its base cycles, whether it is a block transfer
// and its place in a translated run; and what the interpreter does when it
// executes the opcode with T clear: the most cycles it takes, whether it
// reached the bus with a data access, and whether it changed the mapping.
// Those three are measured, not read: each opcode runs from fresh RAM under
// every combination of the flags and of the bytes it reads that can add
// cycles (D, a branch taken or not) or change what it touches, so a
// translator whose horizon for a run came out short of what core spends,
// or that let a run go on past a store or a new mapping unchecked, would
// show here. Block transfers, whose cost depends on their length and which
// never join a run, are not run.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>

#include "core/bus.hpp"
#include "core/observers.hpp"
#include "core/opcode_table.hpp"
#include "core/step.hpp"

namespace {

constexpr std::uint32_t first_ram_bank = 0x80;
constexpr std::uint16_t code_at = 0xE000;  // MPR7, bank 87

const char* place_name(kov::RunPlace place) {
    switch (place) {
        case kov::RunPlace::goes_on: return "goes_on";
        case kov::RunPlace::ends: return "ends";
        case kov::RunPlace::leaves: return "leaves";
        case kov::RunPlace::alone: return "alone";
    }
    return "invalid";
}

// Eight RAM banks, one behind each mapping register, and a VDC for ST0, ST1
// and ST2.
struct Machine {
    Machine() {
        for (std::uint32_t bank = first_ram_bank; bank < first_ram_bank + 8; ++bank) {
            bus.map_banks(bank, bank, kov::BankKind::ram);
        }
        bus.enable_vdc();
    }
    kov::Bus bus;
};

// Counts the data accesses of a step, as the bus reports them to a trace:
// the fetches of opcode and operands are not among them.
class AccessCount : public kov::detail::BusTraceHooks {
public:
    bool step_allowed(const kov::Cpu&) override { return true; }
    void step_opened(const kov::Cpu&) override {}
    void step_finished(const kov::Bus&, const kov::Cpu&, kov::Exit) override {}
    void step_abandoned(const kov::Cpu&) override {}
    void access(const kov::Cpu&, kov::BusTraceDirection, kov::BusTraceSpace, std::optional<std::uint16_t>,
                std::uint32_t, std::uint8_t) noexcept override {
        ++accesses;
    }
    std::uint64_t accesses = 0;
};

struct Executed {
    std::uint64_t cycles = 0;
    bool reached_bus = false;
    bool changed_mapping = false;
};

// One interpreted step of `opcode`, with every RAM byte (operands included)
// `fill` and the status `p`.
Executed execute(Machine& machine, std::uint8_t opcode, std::uint8_t fill, std::uint8_t p) {
    kov::Bus& bus = machine.bus;
    std::memset(&bus.memory[first_ram_bank * kov::bank_bytes], fill, 8 * kov::bank_bytes);
    bus.memory[(first_ram_bank + 7) * kov::bank_bytes] = opcode;
    kov::Cpu cpu;
    cpu.mpr = {0x80, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87};
    const std::array<std::uint8_t, 8> mpr = cpu.mpr;
    cpu.pc = code_at;
    cpu.p = p;
    cpu.a = fill;
    AccessCount count;
    kov::detail::attach_bus_trace(&count, &bus, &cpu);
    const kov::Exit exit = kov::step(bus, cpu, ~std::uint64_t{0}, kov::ExecutionPolicy::interpreter);
    kov::detail::attach_bus_trace(nullptr, nullptr, nullptr);
    if (exit != kov::Exit::executed) {
        std::fprintf(stderr, "opcode $%02X did not execute\n", opcode);
        std::exit(1);
    }
    return {cpu.cycles, count.accesses != 0, cpu.mpr != mpr};
}

}  // namespace

int main() {
    try {
        Machine machine;
        std::printf("{\"runtime_abi\":%u,\"opcodes\":[", kov::runtime_abi);
        for (unsigned code = 0; code < 256; ++code) {
            const kov::OpcodeInfo& info = kov::opcode_infos[code];
            std::printf("%s{\"code\":%u,\"defined\":%s", code == 0 ? "" : ",", code, info.defined ? "true" : "false");
            if (info.defined) {
                const bool block = info.mode == kov::Mode::block;
                Executed seen;
                if (!block) {
                    // Every status flag but T (and I, which no step here
                    // needs) clear or set: D set, and each branch both ways;
                    // operands of 0 and of FF (TAM of no register and of
                    // all of them).
                    for (const std::uint8_t p : {std::uint8_t{0x00}, std::uint8_t{0xCB}}) {
                        for (const std::uint8_t fill : {std::uint8_t{0x00}, std::uint8_t{0xFF}}) {
                            const Executed one = execute(machine, static_cast<std::uint8_t>(code), fill, p);
                            seen.cycles = one.cycles > seen.cycles ? one.cycles : seen.cycles;
                            seen.reached_bus = seen.reached_bus || one.reached_bus;
                            seen.changed_mapping = seen.changed_mapping || one.changed_mapping;
                        }
                    }
                }
                std::printf(",\"length\":%u,\"base_cycles\":%u,\"block_transfer\":%s,\"run\":\"%s\"",
                            unsigned{kov::opcode_lengths[code]}, unsigned{info.cycles}, block ? "true" : "false",
                            place_name(kov::operation_info(info.op).run));
                if (!block) {
                    std::printf(",\"most_cycles\":%llu,\"reaches_bus\":%s,\"changes_mapping\":%s",
                                static_cast<unsigned long long>(seen.cycles), seen.reached_bus ? "true" : "false",
                                seen.changed_mapping ? "true" : "false");
                }
            }
            std::printf("}");
        }
        std::printf("]}\n");
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
