// The end of a run: the bus trace file, the code capture, the last audio
// hand-off, the WAV header, the title audit's end line, the report in memory, the frame image, the
// window capture, the backup-RAM export, and only then the report on
// standard output and the fault on standard error.
#pragma once

#include "desktop/desktop_host.hpp"
#include "desktop/wave_writer.hpp"
#include "frontend/run_report.hpp"

namespace kov {

// Success: no fault recorded and the last step "executed" or "budget".
bool run_succeeded(const RunState& run);

// Finishes the outputs and prints; returns exit_status::success or
// run_failed. Throws when an output fails, with standard output empty, or
// when the report cannot be written whole, "cannot publish run report";
// the caller ends with exit_status::error.
int shut_down(Bus& bus, Cpu& cpu, const RunSettings& settings, RunState& run, const BuildRecord& build,
              DesktopHost& desktop, WaveWriter* wav, LoopHosts& hosts);

}  // namespace kov
