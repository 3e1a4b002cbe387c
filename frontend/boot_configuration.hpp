// The positional arguments read as values: load address, program counter,
// run limits, execution tier, the initial processor record with the raw
// payload form's mapping registers, and the raw payload's bytes. Start-up
// validation calls this after every option check.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/cpu.hpp"
#include "frontend/command_line.hpp"
#include "frontend/option_words.hpp"

namespace kov {

// Bounds of the positional values.
inline constexpr std::uint64_t logical_address_space_bytes = 0x10000;    // 16-bit program counter
inline constexpr std::uint64_t max_steps_limit = 20000000000ULL;

struct BootConfiguration {
    BootForm form = BootForm::raw_payload;
    std::string image_path;
    SystemCardProfile system_card_profile = SystemCardProfile::none;
    HuCardProfile hucard_profile = HuCardProfile::none;
    std::uint64_t physical_load = 0;  // raw payload form; 0 otherwise
    std::uint64_t max_steps = 0;      // instructions
    std::uint64_t max_ticks = 0;      // master-clock tick deadline of every step
    Tier tier = Tier::native;         // the execution mode; its word is the text typed
    std::string mpr_text;             // as typed, for the host identity; empty in the reset forms
    // The raw payload form's PC and MPR0..MPR7 are set; the reset forms power
    // the processor on from the reset vector when the machine is built.
    Cpu cpu;
    std::vector<std::uint8_t> payload;  // raw payload form only
};

// Reads and checks the positional arguments and, for the raw payload form,
// the payload file. Throws kov::Fault "load/PC/step limit out of range",
// "tier must be native or hybrid", "MPR must have eight bytes",
// "cannot open input", "input exceeds physical address space" or
// "short input read"; the number rule's own errors pass through.
BootConfiguration read_boot_configuration(const CommandLine& line);

// MPR0..MPR7 from eight comma-separated bytes; "MPR must have eight bytes"
// for another count of pieces or a value above 255.
std::array<std::uint8_t, 8> parse_mapping_registers(std::string_view text);

}  // namespace kov
