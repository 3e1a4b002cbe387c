// The translated module as built without any captured code: every lookup
// misses.
#include "core/generated/generated_step.hpp"

namespace kov {

Exit generated_step(Bus&, Cpu& cpu, std::uint64_t budget) {
    if (cpu.ticks >= budget) return Exit::budget;
    return Exit::guard_miss;
}

}  // namespace kov
