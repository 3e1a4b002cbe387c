// The host identity: one SHA-256 over everything that must be the same for
// a checkpoint to be restored into a run: the executable and the shared
// libraries beside it, every input file by its digest, the boot form and
// the options that shape the machine as typed, and the reviewed context
// digest. Paths never enter it, so a run from another directory or with
// other spellings of the same inputs gets the same identity.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "sound/audio_rates.hpp"

namespace kov {

// The identity's context, fixed at start-up; the files it names are read
// again at every computation.
struct HostIdentityRecipe {
    // The inputs in the recipe's order.
    enum Input : std::size_t {
        raw_image,
        hucard_rom,
        system_card,
        bram,
        toc,
        disc,
        libchdr,
        input_script,
        input_count,
    };
    static constexpr std::size_t option_count = 17;

    std::string context;                       // --checkpoint-context as typed
    // The executable first, then the libraries beside it at start-up
    // (host_modules). Each computation lists the directory again.
    std::vector<std::filesystem::path> modules;
    std::array<std::optional<std::string>, input_count> inputs;  // UTF-8 paths of the inputs given
    std::string boot_record;                   // the report's "boot" object
    std::uint64_t physical_load = 0;           // raw payload form; 0 otherwise
    std::uint64_t pc = 0;                      // raw payload form; 0 otherwise
    std::string execution_mode;                // "native" or "hybrid" as typed
    std::optional<std::string> mpr_text;       // raw payload form only, as typed
    // --rom-header ... --audio-timing in the recipe's order, as typed.
    std::array<std::optional<std::string>, option_count> options;
    bool audio_enabled = true;
    std::uint32_t audio_rate = cd_sample_rate_hz;
    std::string video_mode = "continuous";
    bool reference = false;                      // --dev-reference on
    std::optional<std::string> adapter_binding;  // a compiled title adapter's binding digest
};

// The executable (canonical) followed by the shared libraries (".so",
// exactly that case) beside it, sorted by name. Throws kov::Fault "cannot
// identify checkpoint executable" when the system cannot name the program,
// followed by the name when it resolves to no file, and a fault naming the
// directory when it cannot be listed.
std::vector<std::filesystem::path> host_modules();
// The same for a given executable path.
std::vector<std::filesystem::path> host_modules(const std::filesystem::path& executable);

// Hashes every module and input again and returns the identity: 64
// lower-case hexadecimal characters. The libraries are those beside the
// executable now and those of the recipe, so one added since start-up
// changes the identity. A file that cannot be read or that changes while it
// is hashed raises a kov::Fault naming it; one that is no longer there says
// that the host identity changed (a CUE sheet keeps its reader's messages,
// followed by its path). A text longer than 4096 bytes raises
// checkpoint::ArchiveError.
std::string compute_host_identity(const HostIdentityRecipe& recipe);

}  // namespace kov
