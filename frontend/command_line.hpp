// The command line: the boot form chosen by the first argument, the
// argument-count rules with the usage text, the profile words of the reset
// forms and the collection of name and value pairs. No value is interpreted
// here; start-up validation checks them in its fixed order afterwards.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/memory_map.hpp"
#include "frontend/options.hpp"

namespace kov {

enum class BootForm : std::uint8_t {
    raw_payload,        // IMAGE PHYSICAL_LOAD PC MPR_CSV MAX_STEPS MAX_TICKS TIER
    system_card_reset,  // --system-card-reset PROFILE IMAGE MAX_STEPS MAX_TICKS TIER
    hucard_reset,       // --hucard-reset PROFILE RAW_ROM MAX_STEPS MAX_TICKS TIER
};

// The reset forms' profiles are the machine's own memory-profile numbers
// (SystemCardProfile, HuCardProfile); 0 means the form has no such profile,
// and its word, "none", is the profile text of such a form.

// The positional arguments as typed, and the collected options.
struct CommandLine {
    BootForm form = BootForm::raw_payload;
    // The image path: IMAGE, the HuCard ROM, or the System Card image (which
    // is also the value of --bios).
    std::string image_path;
    SystemCardProfile system_card_profile = SystemCardProfile::none;
    HuCardProfile hucard_profile = HuCardProfile::none;
    std::string load_text;              // raw payload form only
    std::string pc_text;                // raw payload form only
    std::string mpr_text;               // raw payload form only
    std::string max_steps_text;
    std::string max_ticks_text;
    std::string tier_text;
    OptionValues options;
};

// The 19 lines written to standard error, each ended by a line feed, when
// the argument count fits no form.
std::string_view usage_text();

// `arguments` holds every argument, the program path first. Returns none
// when the count fits no boot form: the caller writes usage_text() to
// standard error and ends with status 2. Throws kov::Fault for a wrong reset
// profile and for an unknown or repeated option name.
std::optional<CommandLine> parse_command_line(const std::vector<std::string>& arguments);

}  // namespace kov
