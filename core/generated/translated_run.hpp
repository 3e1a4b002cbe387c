// What a translated straight-line run executes once its entry check has
// passed: the same instruction templates the interpreter uses, with the
// operand bytes as constants and the native flag set, on the run's own view
// of the bus. Runs restate no instruction; they only supply its bytes.
#pragma once

#include <cstdint>

#include "core/cpu.hpp"
#include "core/instructions.hpp"
#include "core/run_bus.hpp"

namespace kov::detail {

template <Op op, Mode mode, std::uint32_t cycles>
[[gnu::always_inline]] inline void run_one(RunBus& bus, Cpu& cpu, std::uint8_t b1, std::uint8_t b2,
                                           std::uint8_t b3) {
    bus.begin_instruction(cpu);
    execute<op, mode, cycles, true>(bus, cpu, Operands{b1, b2, b3, 0});
}

}  // namespace kov::detail
