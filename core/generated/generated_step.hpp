// Entry of the translated guest-code module ("per_instruction_v1"): at most
// one translated instruction per call, or "guard_miss" when the module holds
// nothing that matches the current mapping, page and guest bytes.
#pragma once

#include <cstdint>

#include "core/cpu.hpp"

namespace kov {

class Bus;

Exit generated_step(Bus& bus, Cpu& cpu, std::uint64_t budget);

}  // namespace kov
