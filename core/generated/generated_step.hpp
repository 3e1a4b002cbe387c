// Entry of the translated guest-code module ("per_instruction_v1"): at most
// one translated instruction per call, or "guard_miss" when the module holds
// nothing that matches the current mapping, page and guest bytes. Beside it,
// for runs of many steps, the straight-line runs of each page. The module is
// written by the offline translator; the program ships the empty one.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "core/cpu.hpp"

namespace kov {

class Bus;
class BatchBus;

inline constexpr const char* translated_protocol_name = "per_instruction_v1";

Exit generated_step(Bus& bus, Cpu& cpu, std::uint64_t budget);

// A page's straight-line runs on the batched view of the bus: from the
// translated instruction at `pc`, instruction after instruction as far as
// the run goes, each one the step that generated_step would take there, and
// on into the next run wherever the last lands in the same page. A run
// starts only when the whole run ahead passes its guard, every instruction
// of it starts before the view's horizon, no interrupt can be taken within
// it and `steps` stays within `max_steps`. Returns whether it executed
// anything; where it stops the caller takes a single step or looks up.
// `steps` counts each instruction retired, so a fault leaves it counting
// those before it.
using TranslatedRun = bool (*)(BatchBus& bus, Cpu& cpu, std::uint64_t max_steps, std::uint64_t& steps);
// The run function of each of the 256 pages under a mapping key (null for a
// page without one), or null for a key without any.
const TranslatedRun* translated_runs(std::uint64_t key);

// True for a module without a single page block, where every lookup misses:
// a run may then take each step's guard miss as given.
extern const bool generated_module_empty;

// The eight mapping registers as one little-endian word: MPR0 in the low
// byte, MPR7 in the high byte.
inline std::uint64_t mapping_key(const Cpu& cpu) {
    if constexpr (std::endian::native == std::endian::little) {
        std::uint64_t key;  // one load instead of eight
        std::memcpy(&key, cpu.mpr.data(), sizeof key);
        return key;
    } else {
        std::uint64_t key = 0;
        for (unsigned i = 0; i < 8; ++i) key |= std::uint64_t{cpu.mpr[i]} << (8 * i);
        return key;
    }
}

}  // namespace kov
