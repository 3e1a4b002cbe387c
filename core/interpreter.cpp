// The interpreter expands the opcode table into one specialised body per
// opcode; the semantics come from the shared instruction templates. The same
// expansion runs on the bus itself (one step) and on the batched view of it
// (many steps in a row).
#include "core/interpreter.hpp"

#include "core/batch_bus.hpp"
#include "core/bus.hpp"
#include "core/instructions.hpp"

namespace kov {

void interpret_block(Bus& bus, Cpu& cpu, std::uint8_t opcode) { transfer_block<false>(bus, cpu, opcode); }

namespace {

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

constexpr unsigned defined_opcodes = 0
#define KOV_OPCODE(code, op, mode, cycles) +1
#include "core/opcodes.inc"
#undef KOV_OPCODE
    ;
static_assert(defined_opcodes == 234, "the opcode table defines 234 instructions; 22 codes stay undefined");

template <class B>
[[gnu::always_inline]] inline Exit interpret_on(B& bus, Cpu& cpu, std::uint64_t budget) {
    if (cpu.ticks >= budget) return Exit::budget;
    bus.begin_instruction(cpu);
    const std::uint8_t opcode = bus.fetch_code(cpu, cpu.pc);
    switch (opcode) {
#define KOV_OPCODE(code, op, mode, cycles)                      \
    case code:                                                  \
        interpret<Op::op, Mode::mode, cycles>(bus, cpu, opcode); \
        return Exit::executed;
#include "core/opcodes.inc"
#undef KOV_OPCODE
        default:
            // An undefined opcode: nothing fetched beyond it, nothing retired.
            return Exit::unsupported_instruction;
    }
}

}  // namespace

Exit interpret_step(Bus& bus, Cpu& cpu, std::uint64_t budget) { return interpret_on(bus, cpu, budget); }

Exit interpret_step(BatchBus& bus, Cpu& cpu, std::uint64_t budget) { return interpret_on(bus, cpu, budget); }

}  // namespace kov
