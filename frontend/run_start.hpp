// The start of the run after the machine build: the WAV capture, the bus
// trace, the code capture, the wall clock, the disc-origin tracker, the
// desktop host (always, hidden when asked), the audio device, the
// development server with its "KOV_DEV_PORT=" line, the pre-loop pause;
// then the run loop and the shutdown.
#pragma once

#include <optional>
#include <string_view>

#include "frontend/run_settings.hpp"

namespace kov {

// Builds the machine and runs it to the end. Returns the exit status of a
// run that reached its report (0 or 3); throws for every refusal or error,
// which the entry point turns into status 2. The settings live as long as
// the run; the raw payload's bytes are released once they are in the machine.
int execute_run(RunSettings settings);

// The first option, in the order the start of the run would reach them,
// that asks for a subsystem this build does not carry; none when every
// option given can be served.
std::optional<std::string_view> unavailable_option(const RunSettings& settings);

}  // namespace kov
