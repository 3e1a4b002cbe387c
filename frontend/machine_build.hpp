// The machine build: one bus and one processor record, configured in a
// fixed order for the boot form, with every image input read here except
// the raw payload (already read with the command line). No guest instruction
// runs; the audio output is the last thing attached.
#pragma once

#include <cstdint>

#include "core/bus.hpp"
#include "core/cpu.hpp"
#include "frontend/run_settings.hpp"

namespace kov {

// Facts of the build the report reads later.
struct BuildRecord {
    std::uint64_t hucard_rom_bytes = 0;  // decoded; 0 outside the HuCard form
    bool bram_seeded = false;            // --bram loaded an initial image
    Cpu reset_cpu;                       // the record as it stood after power-on or payload
    bool audio_output_attached = false;  // the machine carries an audio output
};

// Builds `bus` (freshly constructed, empty) and initialises `cpu` (the
// command line's record, settings.boot.cpu). Throws kov::Fault with the build's messages; the
// machine's own configuration faults pass unchanged.
BuildRecord build_machine(const RunSettings& settings, Bus& bus, Cpu& cpu);

}  // namespace kov
