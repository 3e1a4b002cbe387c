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
    std::string bus_trace_sha256;  // of the trace file written at shutdown; empty without one
};

// The inputs as the hosts stand now.
ReportInputs report_inputs(const Bus& bus, const Cpu& cpu, const RunState& run, const RunSettings& settings,
                           const BuildRecord& build, const LoopHosts& hosts);

// "step_limit", "budget", "window_closed", "wall_limit", "bus_fault", ...
// in the ranking order: closed, wall, fault, step outcome, step limit.
const char* stop_reason(const RunState& run, bool dev_quit);

// The scope sentence of the boot form.
const char* scope_text(const BootConfiguration& boot, bool resumed);

// The whole report, ending in a line feed. Throws kov::Fault for a stored
// CD profile outside its vocabulary.
std::string build_run_report(const ReportInputs& in);

// Section writers shared with the development status document. The value
// writers return one JSON value; the member writers append "key":value
// members, and those whose section is optional append nothing when it does
// not apply.
std::string bus_trace_section(const BusTrace* trace);  // null: no bus trace
std::string execution_policy_section(const RunSettings& settings, const RunState& run);
std::string boot_record(const RunSettings& settings, const BuildRecord& build);
// The compiled title adapter's status; nothing without one.
void write_title_adapter(JsonWriter& json, const RunState& run);
void write_cartridge(JsonWriter& json, const ReportInputs& in);
void write_arcade_card(JsonWriter& json, const Bus& bus);
void write_vdc_access(JsonWriter& json, const Bus& bus, const Cpu& cpu);
void write_cd_sense(JsonWriter& json, const Bus& bus);
void write_cd_profile_sections(JsonWriter& json, const Bus& bus);
void write_audio_sections(JsonWriter& json, const ReportInputs& in);
void write_presentation_effects(JsonWriter& json, const DesktopStats& stats, PresentationEffectSettings effects);
const char* presentation_reason_name(std::uint32_t reason);

}  // namespace kov
