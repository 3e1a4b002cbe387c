// What a translated page block runs once its guard has passed: the
// instruction's begin, then the same instruction templates the interpreter
// uses, with the operand bytes as constants and the native flag set. Blocks
// restate no instruction; they only supply its bytes.
#pragma once

#include <cstdint>

#include "core/bus.hpp"
#include "core/cpu.hpp"
#include "core/instructions.hpp"

namespace kov::detail {

template <Op op, Mode mode, std::uint32_t cycles>
inline Exit run(Bus& bus, Cpu& cpu, std::uint8_t b1, std::uint8_t b2, std::uint8_t b3) {
    bus.begin_instruction(cpu);
    execute<op, mode, cycles, true>(bus, cpu, Operands{b1, b2, b3, 0});
    return Exit::executed;
}

inline Exit run_brk(Bus& bus, Cpu& cpu) {
    bus.begin_instruction(cpu);
    execute_brk<true>(bus, cpu);
    return Exit::executed;
}

// Block transfers read their operands from memory even here: the guard may
// have accepted any member of an operand set.
inline Exit run_block_transfer(Bus& bus, Cpu& cpu, std::uint8_t opcode) {
    bus.begin_instruction(cpu);
    transfer_block<true>(bus, cpu, opcode);
    return Exit::executed;
}

// The operand bytes of a block transfer packed little-endian (first byte
// lowest); false when any of them is not readable RAM or ROM.
static_assert(block_operand_bytes <= sizeof(std::uint64_t), "a block transfer's operands fit one tuple");
inline bool operand_tuple(const Bus& bus, const std::uint32_t (&physical)[block_operand_bytes],
                          std::uint64_t& tuple) {
    tuple = 0;
    for (unsigned i = 0; i < block_operand_bytes; ++i) {
        const std::uint32_t seen = bus.peek(physical[i]);
        if ((seen & 0x100) == 0) return false;
        tuple |= std::uint64_t{seen & 0xFF} << (8 * i);
    }
    return true;
}

}  // namespace kov::detail
