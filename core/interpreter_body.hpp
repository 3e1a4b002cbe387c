// The interpreter's expansion of the opcode table into one specialised body
// per opcode, for each form of the bus it runs on. Shared by the files that
// instantiate it; the semantics come from the shared instruction templates.
#pragma once

#include <cstdint>

#include "core/cpu.hpp"
#include "core/instructions.hpp"

namespace kov {

class Bus;

namespace detail {

template <Op op, Mode mode, std::uint32_t cycles, class B>
[[gnu::always_inline]] inline void interpret(B& bus, Cpu& cpu, std::uint8_t opcode) {
    if constexpr (mode == Mode::block) {
        transfer_block<false>(bus, cpu, opcode);
    } else if constexpr (op == Op::brk) {
        execute_brk<false>(bus, cpu);
    } else {
        execute<op, mode, cycles, false>(bus, cpu, fetch_operands<mode>(bus, cpu));
    }
}

template <class B>
[[gnu::always_inline]] inline Exit interpret_on(B& bus, Cpu& cpu, std::uint64_t budget) {
    if (cpu.ticks >= budget) return Exit::budget;
    bus.begin_instruction(cpu);
    const std::uint8_t opcode = bus.fetch_code(cpu, cpu.pc);
    switch (opcode) {
#define KOV_OPCODE(code, op, mode, cycles)                      \
    case code:                                                  \
        interpret<Op::op, Mode::mode, cycles>(bus, cpu, code);   \
        return Exit::executed;
#include "core/opcodes.inc"
        default:
            // An undefined opcode: nothing fetched beyond it, nothing retired.
            return Exit::unsupported_instruction;
    }
}

// The step on the bus itself with every access reporting to the observer
// hooks: what interpret_step takes when an observer is attached.
Exit interpret_observed(Bus& bus, Cpu& cpu, std::uint64_t budget);

}  // namespace detail
}  // namespace kov
