// Start-up validation: after the options are collected and before any
// machine state exists, every value and every combination of options is
// checked in one fixed order, stopping at the first failure, so a command
// line with several faults always reports the same one. The checks that need
// the machine (media contents, the backup-memory device, the clocked video
// controller, the checkpoint directory) belong to the machine build.
#pragma once

#include <optional>

#include "diagnostics/title_adapter_runtime.hpp"
#include "frontend/command_line.hpp"
#include "frontend/run_settings.hpp"

namespace kov {

// Runs every check in order and returns the derived settings. Failures throw
// kov::Fault with the check's message; the number rule, the backup-RAM target
// rule, the input-script reader and file-status queries throw their own
// exceptions. The title-adapter runtime is created in `title_runtime` part of
// the way through and stays there even when a later check fails, because the
// caller keeps it until the very end of the program.
RunSettings validate_startup(const CommandLine& line,
                             std::optional<TitleAdapterRuntime>& title_runtime);

}  // namespace kov
