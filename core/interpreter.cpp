// The interpreter's expansion of the opcode table (core/interpreter_body.hpp)
// run on the bus itself (one step with observer hooks) and on the batched
// view of it (one step, and many steps in a row).
#include "core/interpreter.hpp"

#include <algorithm>
#include <iterator>

#include "core/batch_bus.hpp"
#include "core/bus.hpp"
#include "core/interpreter_body.hpp"

namespace kov {

// The step without observer hooks is built apart (interpreter_step.cpp): in
// this file its size would let the compiler inline more of the batched
// view's catch-ups into the batch, which then runs slower.
Exit detail::interpret_observed(Bus& bus, Cpu& cpu, std::uint64_t budget) {
    return detail::interpret_on(bus, cpu, budget);
}

Exit interpret_step(BatchBus& bus, Cpu& cpu, std::uint64_t budget) { return detail::interpret_on(bus, cpu, budget); }

// The steps of interpret_step back to back: each opcode's body ends in the
// checks between steps and a jump straight to the next opcode's body, so
// the host predicts each dispatch from the instruction before it.
Exit interpret_batch(BatchBus& bus, Cpu& cpu, const BatchLimits& limits, bool count_guard_misses,
                     std::uint64_t& steps) {
    // Opcode to its body's address: one load between the fetched byte and
    // the jump. Filled per batch, which costs far less than a batch's steps.
    const void* handlers[256];
    std::fill(std::begin(handlers), std::end(handlers), &&undefined);
#define KOV_OPCODE(code, op, mode, cycles) handlers[code] = &&op_##code;
#include "core/opcodes.inc"
    const std::uint64_t& frames = bus.bus().vdc.video_output.frames;
    const std::uint64_t max_steps = limits.max_steps;
    const std::uint64_t stop_tick = limits.stop_tick;
    const std::uint64_t budget = limits.budget;
    const std::uint64_t guard_miss = count_guard_misses ? 1 : 0;
    std::uint64_t n = steps;
    Exit outcome = Exit::executed;
    std::uint8_t opcode = 0;
    try {
        bus.set_limits(stop_tick, budget);
        bus.at_boundary(cpu);
        const std::uint64_t frames_before = frames;
// The checks the batch makes between two steps (a frame completed by the
// last step shows once the devices are caught up), then the next step's
// begin and opcode fetch.
#define KOV_NEXT_STEP                                      \
    if (n == max_steps) goto done;                         \
    if (cpu.ticks >= bus.horizon()) [[unlikely]] {         \
        bus.at_boundary(cpu);                              \
        if (frames != frames_before || cpu.ticks >= stop_tick) goto done; \
        if (cpu.ticks >= budget) {                         \
            outcome = Exit::budget;                        \
            ++n;                                           \
            goto done;                                     \
        }                                                  \
    }                                                      \
    cpu.guard_misses += guard_miss;                        \
    bus.begin_within_horizon(cpu);                         \
    opcode = bus.fetch_code(cpu, cpu.pc);                  \
    goto* handlers[opcode];

        KOV_NEXT_STEP
// Each body hands its own opcode, a constant, to the instruction: the
// fetched byte then dies at the jump and holds no register in the bodies.
#define KOV_OPCODE(code, op, mode, cycles)                        \
    op_##code:                                                    \
    detail::interpret<Op::op, Mode::mode, cycles>(bus, cpu, code); \
    ++n;                                                          \
    KOV_NEXT_STEP
#include "core/opcodes.inc"
#undef KOV_NEXT_STEP
    undefined:
        // Nothing fetched beyond the opcode, nothing retired.
        outcome = Exit::unsupported_instruction;
        ++n;
    done:
        steps = n;
        return outcome;
    } catch (...) {
        steps = n;
        throw;
    }
}

}  // namespace kov
