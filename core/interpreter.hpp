// The HuC6280 interpreter: one guest instruction from guest memory.
#pragma once

#include <cstdint>

#include "core/cpu.hpp"

namespace kov {

class Bus;

Exit interpret_step(Bus& bus, Cpu& cpu, std::uint64_t budget);
void interpret_block(Bus& bus, Cpu& cpu, std::uint8_t opcode);

}  // namespace kov
