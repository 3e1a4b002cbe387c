// The start of the run after the machine build: the WAV capture, the wall
// clock, the desktop host (always, hidden when asked), the audio device, the
// pre-loop pause; then the run loop and the shutdown.
#pragma once

#include "frontend/run_choices.hpp"

namespace kov {

// Builds the machine and runs it to the end. Returns the exit status of a
// run that reached its report (0 or 3); throws for every refusal or error,
// which the entry point turns into status 2.
int execute_run(RunChoices& choices);

}  // namespace kov
