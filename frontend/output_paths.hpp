// Every file a run creates must be new. Before anything starts, each output
// path is refused when something already stands there, and most outputs are
// also compared with every input and with the other outputs, so a run can
// neither overwrite one of its own inputs nor write two outputs into one file.
// An output created only when the run ends must also find a directory that
// takes a new file, so a read-only directory is refused before the run, not
// after it. Nothing here creates or changes a named file; the outputs'
// owners create them.
#pragma once

#include <cstdint>
#include <filesystem>

#include "frontend/command_line.hpp"

namespace kov {

// True when the two paths name one file: the same file on disk (hard links
// and other spellings included), or equal after resolving what exists and
// normalising the rest, ignoring letter case. Case is ignored although the
// file system is case-sensitive: it can only refuse more. A status query
// failing for a reason other than "not found" throws filesystem_error.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

// Something of any type stands at the path, links followed.
bool exists_plain(const std::filesystem::path& path);
// The same, or the path itself is a symbolic link, dangling ones included.
bool exists_strict(const std::filesystem::path& path);

// The files a run writes, in the order their comparison lists name them.
enum class RunOutput : std::uint8_t {
    frame_out,       // --frame-out
    window_capture,  // --window-capture
    audio_out,       // --audio-out
    code_capture,    // --code-capture
    bus_trace,       // --bus-trace
    bram_out,        // --bram-out
};

// Checks one given run output: its existence test, then its comparison
// list, first match refusing, then, for the frame image, the window capture
// and the bus trace, that its directory takes a new file (with room in the
// name limit for the image's temporary names). Throws kov::Fault with the
// output's own message: the one its owner gives for a file it cannot
// create, for the last test. --bram-out's existence test is
// validate_bram_output with its standard runtime errors, the directory test
// included. Does nothing when the option is absent.
void check_run_output(RunOutput output, const CommandLine& line);

// The offline backup-RAM output: the target rule, then every ancestor
// directory up to the root must be an ordinary directory (its own entry,
// not a link to one). Throws validate_bram_output's errors or kov::Fault
// "diagnostic BRAM output parents must be ordinary directories" /
// "diagnostic BRAM output parents cannot be reparse points".
void check_offline_bram_output(const std::filesystem::path& output);

}  // namespace kov
