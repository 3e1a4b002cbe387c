// The HuC6280 interpreter: one guest instruction from guest memory.
#pragma once

#include <cstdint>

#include "core/batch_step.hpp"
#include "core/cpu.hpp"

namespace kov {

class Bus;
class BatchBus;

Exit interpret_step(Bus& bus, Cpu& cpu, std::uint64_t budget);
// The same step for a caller that has found no observer attached on this
// thread: it leaves out the observer hooks.
Exit interpret_unobserved_step(Bus& bus, Cpu& cpu, std::uint64_t budget);
// The same step on the batched view of a bus (a run of many steps).
Exit interpret_step(BatchBus& bus, Cpu& cpu, std::uint64_t budget);
// Interpreted steps back to back under the limits of a batch, as the batch
// would take them one by one; `count_guard_misses` counts each step as a
// guard miss first, as the hybrid policy does when no translated code
// exists at all. The outcome and `steps` as for run_batch.
Exit interpret_batch(BatchBus& bus, Cpu& cpu, const BatchLimits& limits, bool count_guard_misses,
                     std::uint64_t& steps);

}  // namespace kov
