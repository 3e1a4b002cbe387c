// Export of the CD backup RAM as a new raw file of 2048 bytes. The export
// never replaces or truncates a file, not even one created at the target
// while it runs: the bytes go to a fresh temporary file beside the target,
// which is synced, closed and then moved to the target name without
// replacement.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "core/memory_map.hpp"
#include "platform/new_file.hpp"
#include "platform/output_file.hpp"

namespace kov {

// The backup RAM as the machine maps it (bank F7).
using BramImage = std::array<unsigned char, bram_bytes>;

// The target rule, checked at start-up and again by the export. Throws
// std::runtime_error "BRAM export requires a file in an existing directory"
// (no file name, or the directory is missing or not a directory), "BRAM
// export file name is too long" (its temporary names would not fit the
// file-name limit of the directory), "BRAM export exists; choose a new
// file" (anything at the target, a dangling link included) or "cannot
// create temporary BRAM export" (the directory takes no new file: read-only,
// say). A failed status query raises std::filesystem::filesystem_error.
void validate_bram_output(const std::filesystem::path& target);

// Writes `bytes` to the new file `target`. Throws std::runtime_error with
// the step that failed; no temporary file is left behind, except that a
// fully written and synced temporary file is kept when only the final move
// failed, because it is then the only whole copy of the bytes.
void export_bram_new(const std::filesystem::path& target, const BramImage& bytes);

namespace detail {

inline constexpr std::uint32_t bram_export_attempts = temporary_output_attempts;

// The temporary name of attempt `attempt`: the target followed by
// ".kov-bram-PID-TICKS-ATTEMPT" in decimal.
std::filesystem::path bram_temporary_name(const std::filesystem::path& target,
                                          std::uint64_t process_id, std::uint64_t ticks_ms,
                                          std::uint32_t attempt);

// The most bytes a temporary name adds to the target's file name.
std::size_t bram_temporary_suffix_limit();

// What a test replaces in the export: the parts of the temporary names, and
// failures of the file.
struct BramExportHost {
    std::uint64_t process_id = 0;
    std::function<std::uint64_t()> milliseconds_since_start_up;  // read for every attempt
    OutputFaults faults;
};

void export_bram_new(const std::filesystem::path& target, const BramImage& bytes, const BramExportHost& host);

}  // namespace detail

}  // namespace kov
