// One execution step: at most one guest instruction, through translated code
// or the interpreter according to the policy.
#pragma once

#include <cstdint>

#include "core/cpu.hpp"

namespace kov {

class Bus;

Exit step(Bus& bus, Cpu& cpu, std::uint64_t budget, ExecutionPolicy policy);
// false: native, true: hybrid.
Exit step(Bus& bus, Cpu& cpu, std::uint64_t budget, bool hybrid);

}  // namespace kov
