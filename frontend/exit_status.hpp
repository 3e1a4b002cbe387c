// The program's exit statuses. Only a run that printed its report ends with
// something other than `error`; a tool reads the outcome from the status
// before it parses anything.
#pragma once

namespace kov::exit_status {

// A run with no fault whose last step executed or met its budget, and the
// offline checkpoint forms.
inline constexpr int success = 0;
// Every refusal, every error that leaves no report, and the usage text.
inline constexpr int error = 2;
// Any other run that printed its report: a fault stop, a guard miss, an
// unsupported instruction.
inline constexpr int run_failed = 3;

}  // namespace kov::exit_status
