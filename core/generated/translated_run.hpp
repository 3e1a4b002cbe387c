// What a translated straight-line run does on the batched view of the bus:
// one check for the whole run ahead at its entry, then each instruction's
// begin and the same instruction templates the interpreter uses, with the
// operand bytes as constants and the native flag set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/batch_bus.hpp"
#include "core/cpu.hpp"
#include "core/instructions.hpp"

namespace kov::detail {

// Whether a run of `count` instructions may start here. Its bytes must be in
// memory as translated (`code` is the host address of the entry's opcode in
// its plain bank: the same bytes a per-byte peek would find there). No step
// of it may start at or past `tick_limit`: `span` is the most cycles all but
// the last can take, so no device catch-up falls inside the run. T must be
// clear and no interrupt may be due, so that only an instruction reaching
// the bus can end the run early (a port access or an interrupt entry zeroes
// the view's horizon, which the run checks after each of them).
[[gnu::always_inline]] inline bool run_may_start(BatchBus& bus, const Cpu& cpu, const std::uint8_t* code,
                                                 const std::uint8_t* bytes, std::size_t length, std::uint64_t count,
                                                 std::uint64_t span, std::uint64_t tick_limit,
                                                 std::uint64_t max_steps, std::uint64_t steps) {
    return (cpu.p & flag_t) == 0 && max_steps - steps >= count &&
           cpu.ticks + span * cpu.clock_divisor < tick_limit && bus.no_interrupt_due(cpu) &&
           std::memcmp(code, bytes, length) == 0;
}

template <Op op, Mode mode, std::uint32_t cycles>
[[gnu::always_inline]] inline void run_one(BatchBus& bus, Cpu& cpu, std::uint8_t b1, std::uint8_t b2,
                                           std::uint8_t b3) {
    bus.begin_within_horizon(cpu);
    execute<op, mode, cycles, true>(bus, cpu, Operands{b1, b2, b3, 0});
}

}  // namespace kov::detail
