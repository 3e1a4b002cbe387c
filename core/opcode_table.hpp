// The instruction table of core/opcodes.inc as compile-time facts: the
// addressing modes and operations, each opcode's operation, mode and base
// cycles, instruction lengths by opcode, the longest instruction, and the
// interface version of translated code. The interpreter, the instruction
// templates, the bus, the code capture, the bus trace, title adapters,
// reports and checkpoints read them here; the offline translator reads the
// table itself. The table's bus-access column is the translator's alone.
#pragma once

#include <array>
#include <cstdint>

namespace kov {

#define KOV_RUNTIME_ABI(version) inline constexpr std::uint32_t runtime_abi = version;
#include "core/opcodes.inc"

enum class Mode : std::uint8_t {
#define KOV_MODE(name, length, access) name,
#include "core/opcodes.inc"
};

inline constexpr std::uint8_t mode_lengths[] = {
#define KOV_MODE(name, length, access) length,
#include "core/opcodes.inc"
};

// Bytes of an instruction in `mode`, opcode included.
constexpr std::uint16_t instruction_length(Mode mode) { return mode_lengths[static_cast<unsigned>(mode)]; }

// The longest instruction: what a record of the bytes at `pc` holds so that
// any instruction fits, whatever its length.
inline constexpr std::uint16_t longest_instruction = [] {
    std::uint16_t longest = 0;
    for (const std::uint8_t length : mode_lengths) longest = length > longest ? length : longest;
    return longest;
}();

// A block transfer's operand bytes: its source, destination and length.
inline constexpr std::uint16_t block_operand_bytes = instruction_length(Mode::block) - 1;

enum class Op : std::uint8_t {
#define KOV_OPERATION(name, decimal, branch, t_flag, access, run) name,
#include "core/opcodes.inc"
};

// Where an operation may stand in a translated straight-line run.
enum class RunPlace : std::uint8_t { goes_on, ends, leaves, alone };

// Cycles beyond an opcode's base count, and the place in a run.
struct OperationInfo {
    std::uint8_t decimal_cycles;  // with D set
    std::uint8_t branch_cycles;   // when it branches
    std::uint8_t t_flag_cycles;   // with T set
    RunPlace run;
};

inline constexpr OperationInfo operation_infos[] = {
#define KOV_OPERATION(name, decimal, branch, t_flag, access, run) {decimal, branch, t_flag, RunPlace::run},
#include "core/opcodes.inc"
};

constexpr const OperationInfo& operation_info(Op op) { return operation_infos[static_cast<unsigned>(op)]; }

// Whether the operation has a T-flag form, which works on the zero-page
// byte at X instead of the accumulator.
constexpr bool has_t_form(Op op) { return operation_info(op).t_flag_cycles != 0; }

struct OpcodeInfo {
    bool defined = false;
    Op op = Op::nop;
    Mode mode = Mode::imp;
    std::uint8_t cycles = 0;  // base cycles
};

inline constexpr std::array<OpcodeInfo, 256> opcode_infos = [] {
    std::array<OpcodeInfo, 256> table{};
    auto define = [&table](unsigned code, Op op, Mode mode, std::uint8_t cycles) {
        // An opcode listed twice is no constant expression: the build stops.
        if (table[code].defined) throw "opcode listed twice";
        table[code] = {true, op, mode, cycles};
    };
#define KOV_OPCODE(code, op, mode, cycles) define(code, Op::op, Mode::mode, cycles);
#include "core/opcodes.inc"
    return table;
}();

// Bytes of the instruction at each opcode, opcode included; an undefined
// opcode counts as one byte. Code capture, the bus trace and title adapters
// read instruction sites with it: BRK takes 2 (the byte after it counts as
// its operand).
inline constexpr std::array<std::uint8_t, 256> opcode_lengths = [] {
    std::array<std::uint8_t, 256> lengths{};
    for (unsigned code = 0; code < 256; ++code) {
        const OpcodeInfo& info = opcode_infos[code];
        lengths[code] = static_cast<std::uint8_t>(info.defined ? instruction_length(info.mode) : 1);
    }
    return lengths;
}();

// Base cycles of `op`, the same in each of its opcodes: for the operations
// whose cycles the bus spends on their behalf (CSL and CSH, ST0 to ST2). An
// operation whose opcodes differ, or that has none, stops the build.
consteval std::uint8_t operation_cycles(Op op) {
    std::uint8_t cycles = 0;
    for (const OpcodeInfo& info : opcode_infos) {
        if (!info.defined || info.op != op) continue;
        if (cycles != 0 && info.cycles != cycles) throw "operation with different base cycles";
        cycles = info.cycles;
    }
    if (cycles == 0) throw "operation without an opcode";
    return cycles;
}

inline constexpr unsigned defined_opcode_count = [] {
    unsigned count = 0;
    for (const OpcodeInfo& info : opcode_infos) count += info.defined ? 1 : 0;
    return count;
}();
static_assert(defined_opcode_count == 234, "the HuC6280 defines 234 opcodes; 22 codes stay undefined");

}  // namespace kov
