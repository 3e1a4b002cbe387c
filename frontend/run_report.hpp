// The run report: one line of JSON on standard output describing why the
// run stopped and the final state of the processor, every device, the hosts
// and the observers, with its keys in a fixed order.
#pragma once

#include <optional>
#include <string>

#include "core/bus.hpp"
#include "core/cpu.hpp"
#include "desktop/audio_host.hpp"
#include "desktop/desktop_host.hpp"
#include "frontend/json_writer.hpp"
#include "frontend/machine_build.hpp"
#include "frontend/run_loop.hpp"
#include "frontend/run_settings.hpp"

namespace kov {

// Everything the report reads, at the moment it is built.
struct ReportInputs {
    const Bus& bus;
    const Cpu& cpu;
    const RunState& run;
    const RunSettings& settings;
    const BuildRecord& build;
    const DesktopStats& desktop;
    PresentationEffectSettings effects;
    const AudioHostStats* audio_host = nullptr;  // null: no audio device opened
    std::uint32_t wav_frames = 0;
    bool wav_truncated = false;
};

// "step_limit", "budget", "window_closed", "wall_limit", "bus_fault", ...
// in the ranking order: closed, wall, fault, step outcome, step limit.
const char* stop_reason(const RunState& run, bool dev_quit);

// The scope sentence of the boot form.
const char* scope_text(const BootConfiguration& boot, bool resumed);

// The whole report, ending in a line feed. Throws kov::Fault for a stored
// CD profile outside its vocabulary.
std::string build_run_report(const ReportInputs& in);

// Section writers shared with other documents.
std::string boot_record(const RunSettings& settings, const BuildRecord& build);
void write_cd_profile_sections(JsonWriter& json, const Bus& bus);
void write_audio_sections(JsonWriter& json, const ReportInputs& in);
void write_presentation_effects(JsonWriter& json, const DesktopStats& stats, PresentationEffectSettings effects);
const char* presentation_reason_name(std::uint32_t reason);

}  // namespace kov
