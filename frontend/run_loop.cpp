// The loop reaches the outside world only in the host service, so window
// polling, audio and the wall clock cost nothing per instruction; between
// services the iteration is the step, the scripted-input check and the frame
// counter comparison.
#include "frontend/run_loop.hpp"

#include <algorithm>
#include <optional>

#include "core/step.hpp"
#include "platform/fault.hpp"

namespace kov {
namespace {

bool held(const LoopHosts& hosts) { return hosts.desktop_paused(); }

PresentationStamp stamp_of(const Bus& bus, const RunState& run) {
    const VideoOutput& out = bus.vdc.video_output;
    PresentationStamp stamp;
    stamp.sequence = out.frames;
    stamp.completed_ticks = out.completed_ticks;
    stamp.epoch = run.presentation_epoch;
    stamp.width = out.front.width;
    stamp.height = out.front.height;
    return stamp;
}

bool new_frame(const Bus& bus, const RunState& run) {
    const std::uint64_t frames = bus.vdc.video_output.frames;
    return frames != 0 && frames != run.last_presented_frame;
}

}  // namespace

namespace detail {

void joypad_merge(Bus& bus, const RunState& run, const LoopHosts& hosts) {
    for (std::uint32_t slot = 0; slot < 5; ++slot) {
        bus.joypad.set_pressed(slot, run.scripted_masks[slot] | hosts.buttons(slot));
    }
}

void host_service(Bus& bus, Cpu& /*cpu*/, RunState& run, LoopHosts& hosts) {
    if (!hosts.poll()) run.closed = true;
    if (new_frame(bus, run)) {
        hosts.present(bus.vdc.video_output.front, stamp_of(bus, run));
        run.last_presented_frame = bus.vdc.video_output.frames;
    }
    joypad_merge(bus, run, hosts);
    // A development server would answer its requests here; this build has none.
    joypad_merge(bus, run, hosts);
    const bool paused = held(hosts);
    if (!paused) audio_pump(bus, run, hosts);
    if (hosts.has_audio_device()) hosts.audio_set_paused(run.unthrottled || paused);
    if (run.wall_seconds != 0 && hosts.now_ns() - run.wall_start_ns >= run.wall_seconds * 1000000000ull) {
        run.wall = true;
    }
}

}  // namespace detail

void audio_pump(Bus& bus, RunState& run, LoopHosts& hosts) {
    if (!bus.audio_output.enabled) return;
    const std::vector<std::int16_t> samples = hosts.drain_audio(bus);
    if (hosts.has_wav()) hosts.wav_write(samples);
    if (hosts.has_audio_device()) {
        hosts.audio_set_paused(run.unthrottled || held(hosts));
        const std::span<const std::int16_t> all(samples);
        for (std::size_t at = 0; at < all.size(); at += audio_chunk_samples) {
            hosts.audio_submit(all.subspan(at, std::min(audio_chunk_samples, all.size() - at)));
        }
    }
}

void pre_loop_pause(Bus& bus, Cpu& cpu, RunState& run, LoopHosts& hosts) {
    try {
        while (held(hosts)) {
            if (run.closed || run.wall) break;
            detail::host_service(bus, cpu, run, hosts);
            hosts.sleep_ns(pause_sleep_ns);
        }
    } catch (const Fault& fault) {
        run.fault_text = fault.what();
        run.last_outcome = Exit::executed;
    }
}

void run_loop(Bus& bus, Cpu& cpu, RunState& run, LoopHosts& hosts) {
    run.execution_begun = true;
    // A fault during the pre-loop pause ends the run before its first instruction.
    if (!run.fault_text.empty()) return;
    const ExecutionPolicy policy = run.hybrid ? ExecutionPolicy::hybrid : ExecutionPolicy::native;
    try {
        for (;;) {
            if (run.instructions == run.max_steps) return;
            if (cpu.ticks >= run.next_service) {
                run.next_service = cpu.ticks + service_interval_ticks;
                detail::host_service(bus, cpu, run, hosts);
            }
            if (held(hosts)) {
                hosts.reset_pacing();
                while (held(hosts)) {
                    if (run.closed || run.wall) return;
                    detail::host_service(bus, cpu, run, hosts);
                    hosts.sleep_ns(pause_sleep_ns);
                }
            }
            if (run.closed || run.wall) return;
            while (run.input_cursor < run.input_events.size() &&
                   run.input_events[run.input_cursor].tick <= cpu.ticks) {
                const InputEvent& event = run.input_events[run.input_cursor];
                for (std::size_t slot = 0; slot < 5; ++slot) run.scripted_masks[slot] = event.masks[slot];
                detail::joypad_merge(bus, run, hosts);
                ++run.input_cursor;
            }
            // Only instructions inside the capture window are observed; the
            // window opens once the requested number of frames completed.
            std::optional<CodeCapture::Pending> pending;
            if (run.capture != nullptr &&
                (!run.capture_start_frame_given || bus.vdc.video_output.frames >= run.capture_start_frame)) {
                if (!run.capture_started) {
                    run.capture_started = true;
                    run.capture_start_frames = bus.vdc.video_output.frames;
                    run.capture_start_ticks = cpu.ticks;
                    run.capture_start_native_steps = cpu.native_steps;
                    run.capture_start_interpreter_steps = cpu.interpreter_steps;
                }
                pending = run.capture->before(bus, cpu);
            }
            const std::uint64_t native_before = cpu.native_steps;
            const std::uint64_t interpreted_before = cpu.interpreter_steps;
            const auto account = [&] {
                if (!run.native_span_given) return;
                NativeSpanCounters& n = run.native_span;
                const std::uint64_t native = cpu.native_steps - native_before;
                const std::uint64_t interpreted = cpu.interpreter_steps - interpreted_before;
                ++n.batches;
                ++n.generated_calls;
                n.native_completed += native;
                n.interpreted_completed += interpreted;
                n.max_completed = std::max(n.max_completed, native + interpreted);
            };
            Exit outcome;
            try {
                outcome = step(bus, cpu, run.step_deadline, policy);
            } catch (...) {
                account();
                if (pending) run.capture->after(*pending, cpu);
                throw;
            }
            account();
            if (pending) run.capture->after(*pending, cpu);
            if (new_frame(bus, run)) {
                const VideoOutput& out = bus.vdc.video_output;
                hosts.present(out.front, stamp_of(bus, run));
                run.last_presented_frame = out.frames;
                hosts.pace(out.completed_ticks);
            }
            ++run.instructions;
            if (outcome != Exit::executed) {
                run.last_outcome = outcome;
                return;
            }
        }
    } catch (const Fault& fault) {
        run.fault_text = fault.what();
        run.last_outcome = Exit::executed;
    }
}

}  // namespace kov
