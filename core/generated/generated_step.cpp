// Translated guest code, written by tools/translator/translate_capture.py.
// Do not edit: translate a code capture again instead.
// The dispatcher: mapping key, then page, then a tail call of the page block.
#include "core/generated/generated_step.hpp"

namespace kov {

extern const bool generated_module_empty = true;

Exit generated_step(Bus&, Cpu& cpu, std::uint64_t budget) {
    if (cpu.ticks >= budget) return Exit::budget;
    return Exit::guard_miss;
}

const TranslatedRun* translated_runs(std::uint64_t) { return nullptr; }

}  // namespace kov
