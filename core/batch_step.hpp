// Many execution steps in a row, for the run loop between two of its own
// checks: each step is exactly what kov::step would do, but devices are
// caught up only at the ticks where the processor could notice, and once
// more at the end, so between batches the machine reads as after kov::step.
#pragma once

#include <cstdint>

#include "core/cpu.hpp"

namespace kov {

class Bus;

struct BatchLimits {
    std::uint64_t budget = 0;     // the steps' tick budget
    std::uint64_t stop_tick = 0;  // no step starts at or past this tick
    std::uint64_t max_steps = 0;  // `steps` never passes this
};

// Whether a batch may stand in for single steps: no observer is attached
// on this thread (they watch every access of every step), and the
// processor's clock is far from the end of its range and runs at a valid
// speed, so that no clock fault can wait for a deferred catch-up.
bool batch_allowed(const Bus& bus, const Cpu& cpu);

// Takes steps until one does not execute, a video frame completes, `steps`
// reaches the limit or the processor's tick reaches `stop_tick`, and
// returns the outcome of the last step (executed when a limit ended the
// batch, or when it took no step). `steps` grows by one per step taken, the
// last one included; a fault leaves it counting the steps before it.
Exit run_batch(Bus& bus, Cpu& cpu, ExecutionPolicy policy, const BatchLimits& limits, std::uint64_t& steps);

}  // namespace kov
