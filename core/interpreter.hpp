// The HuC6280 interpreter: one guest instruction from guest memory.
#pragma once

#include <cstdint>

#include "core/cpu.hpp"

namespace kov {

class Bus;
class BatchBus;

Exit interpret_step(Bus& bus, Cpu& cpu, std::uint64_t budget);
// The same step on the batched view of a bus (a run of many steps).
Exit interpret_step(BatchBus& bus, Cpu& cpu, std::uint64_t budget);
void interpret_block(Bus& bus, Cpu& cpu, std::uint8_t opcode);

}  // namespace kov
