// The start of the run after the machine build: the WAV capture, the bus
// trace, the code capture, the wall clock, the disc-origin tracker, the
// desktop host (always, hidden when asked), the audio device, the
// development server with its "KOV_DEV_PORT=" line, the pre-loop pause;
// then the run loop and the shutdown. With an offline checkpoint form the
// start ends after the host identity, with the form's document.
#pragma once

#include "diagnostics/title_adapter_runtime.hpp"
#include "frontend/run_settings.hpp"

namespace kov {

// Builds the machine and runs it to the end. Returns the exit status of a
// run that reached its report (exit_status::success or run_failed), or
// success after an offline form; throws for every refusal or error, which
// the entry point turns into exit_status::error. The settings live as long as
// the run; the raw payload's bytes are released once they are in the machine.
// The title-adapter runtime is the one start-up validation created; the
// caller keeps it until after the run is released.
int execute_run(RunSettings settings, TitleAdapterRuntime& title_runtime);

}  // namespace kov
