// The end of a run in its fixed order: observers finished, report built,
// output files written, and only then the report printed.
#include "frontend/shutdown.hpp"

#include <exception>
#include <iostream>

#include "cd/image_digest.hpp"
#include "checkpoint/bram_export.hpp"
#include "core/ppm.hpp"
#include "diagnostics/title_audit_lines.hpp"
#include "frontend/exit_status.hpp"
#include "platform/executable_path.hpp"
#include "platform/fault.hpp"
#include "platform/standard_output.hpp"
#include "platform/utf8_path.hpp"

namespace kov {
namespace {

constexpr const char* no_trace_executable = "cannot identify bus trace executable";
constexpr const char* report_unpublished = "cannot publish run report";
// The executable is read only now, at the end of the run, so it may have
// been replaced or removed since the start; the message names the file.
constexpr detail::DigestMessages trace_executable{
    {"bus trace executable is not a readable regular file", "bus trace executable exceeds 8 GiB",
     "cannot inspect bus trace executable timestamp"},
    "cannot open bus trace executable",
    "short read of bus trace executable",
    "bus trace executable changed while it was hashed",
    "bus trace executable vanished",
};

// Who wrote the trace: this program's own file, the producer texts the
// command line vouched for, and the checkpoint the window started from.
BusTraceMetadata trace_metadata(const RunSettings& s, const RunState& run) {
    const std::optional<std::filesystem::path> program = executable_path();
    if (!program) throw Fault(no_trace_executable);
    std::error_code error;
    // A deleted executable is named "<path> (deleted)" and resolves to nothing.
    const std::filesystem::path canonical = std::filesystem::canonical(*program, error);
    if (error) throw Fault(std::string(no_trace_executable) + ": " + utf8_from_path(*program));
    BusTraceMetadata metadata;
    metadata.name = "tessivar";
    metadata.revision = s.trace.revision;
    metadata.source = s.trace.source_sha256;
    metadata.binary = detail::file_sha256(utf8_from_path(canonical), trace_executable);
    metadata.fixture = s.trace.context_sha256;
    metadata.case_name = "consumer-bus-window";
    metadata.checkpoint_origin = run.trace_origin;
    return metadata;
}

// Returns the digest of the file written.
std::string finish_bus_trace(Bus& bus, Cpu& cpu, const RunSettings& s, RunState& run) {
    // A run that ended before its first instruction still writes a trace:
    // its initial state, no calls.
    attach_bus_trace(bus, cpu, run);
    run.trace->detach();
    run.trace->write(path_from_utf8(*s.trace.path), trace_metadata(s, run), bus_trace_stop::call_limit, true);
    return detail::file_sha256(*s.trace.path);
}

}  // namespace

bool run_succeeded(const RunState& run) {
    return run.fault_text.empty() && (run.last_outcome == Exit::executed || run.last_outcome == Exit::budget);
}

int shut_down(Bus& bus, Cpu& cpu, const RunSettings& s, RunState& run, const BuildRecord& build,
              DesktopHost& desktop, WaveWriter* wav, LoopHosts& hosts) {
    // Each output is finished even when an earlier one failed, so one broken
    // file never leaves another half-written; the first failure decides.
    std::exception_ptr first_failure;
    const auto attempt = [&](auto&& finish) {
        try {
            finish();
        } catch (...) {
            if (!first_failure) first_failure = std::current_exception();
        }
    };
    std::string trace_sha256;
    if (run.trace != nullptr) attempt([&] { trace_sha256 = finish_bus_trace(bus, cpu, s, run); });
    if (run.capture != nullptr) attempt([&] { run.capture->finish(); });
    attempt([&] { audio_pump(bus, s, run, hosts); });
    if (wav != nullptr) attempt([&] { wav->finish(); });
    if (run.title_audit != nullptr) {
        attempt([&] {
            run.title_audit->write(title_audit_end_line(run.fault_text.empty(), *run.title_runtime), false);
            run.title_audit->finish();
        });
    }
    if (first_failure) std::rethrow_exception(first_failure);

    ReportInputs inputs = report_inputs(bus, cpu, run, s, build, hosts);
    inputs.bus_trace_sha256 = trace_sha256;
    const std::string report = build_run_report(inputs);
    if (s.outputs.frame_out) {
        const VideoOutput& out = bus.vdc.video_output;
        if (out.frames == 0) throw Fault("no completed video frame to capture");
        write_ppm(out.front, *s.outputs.frame_out);
    }
    if (s.outputs.window_capture) desktop.capture(*s.outputs.window_capture);
    const bool success = run_succeeded(run);
    if (s.outputs.bram_out) {
        if (run.wall) throw Fault("wall limit interrupted BRAM session; no export was published");
        if (success) {
            BramImage image{};
            for (std::uint32_t i = 0; i < bram_bytes; ++i) image[i] = bus.memory[bus.storage_index(bram_base + i, BankKind::bram)];
            export_bram_new(path_from_utf8(*s.outputs.bram_out), image);
        }
    }
    // The report is the run's main output: one that did not arrive whole (a
    // full device, a file-size limit, a reader that went away) is a failed
    // run, and a fault's message after it would describe a report nobody has.
    if (!write_standard_output(report)) throw Fault(report_unpublished);
    if (!run.fault_text.empty()) std::cerr << run.fault_text << '\n' << std::flush;
    return success ? exit_status::success : exit_status::run_failed;
}

}  // namespace kov
