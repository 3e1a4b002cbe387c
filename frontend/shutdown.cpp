// The end of a run in its fixed order: observers finished, report built,
// output files written, and only then the report printed.
#include "frontend/shutdown.hpp"

#include <exception>
#include <iostream>

#include "checkpoint/bram_export.hpp"
#include "core/ppm.hpp"
#include "platform/fault.hpp"
#include "platform/utf8_path.hpp"

namespace kov {

bool run_succeeded(const RunState& run) {
    return run.fault_text.empty() && (run.last_outcome == Exit::executed || run.last_outcome == Exit::budget);
}

int shut_down(Bus& bus, Cpu& cpu, const RunSettings& s, RunState& run, const BuildRecord& build,
              DesktopHost& desktop, AudioHost* audio, WaveWriter* wav, LoopHosts& hosts) {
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
    if (run.capture != nullptr) attempt([&] { run.capture->finish(); });
    attempt([&] { audio_pump(bus, s, run, hosts); });
    if (wav != nullptr) attempt([&] { wav->finish(); });
    if (first_failure) std::rethrow_exception(first_failure);

    const std::string report = build_run_report({bus, cpu, run, s, build, desktop.stats(), desktop.effect_settings(),
                                                 audio != nullptr ? &audio->stats() : nullptr,
                                                 wav != nullptr ? wav->written() : 0u,
                                                 wav != nullptr && wav->truncated()});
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
    std::cout << report << std::flush;
    if (!run.fault_text.empty()) std::cerr << run.fault_text << '\n' << std::flush;
    return success ? 0 : 3;
}

}  // namespace kov
