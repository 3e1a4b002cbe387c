// The loop reaches the outside world only in the host service, so window
// polling, development requests, audio and the wall clock cost nothing per
// instruction; between services the iteration is the step, the tests of a
// few run-state flags, the scripted-input check and the frame counter
// comparison.
#include "frontend/run_loop.hpp"

#include <algorithm>
#include <optional>

#include "core/batch_step.hpp"
#include "core/step.hpp"
#include "frontend/dev_bindings.hpp"
#include "platform/fault.hpp"

namespace kov {
namespace {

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

// A frame completed by the last step is presented and paced at once.
void present_new_frame(const Bus& bus, RunState& run, LoopHosts& hosts) {
    if (!new_frame(bus, run)) return;
    const VideoOutput& out = bus.vdc.video_output;
    hosts.present(out.front, stamp_of(bus, run));
    run.last_presented_frame = out.frames;
    hosts.pace(out.completed_ticks);
    // Frame stepping ends when the frame count reaches its target.
    detail::refresh_dev_gates(bus, run);
}

}  // namespace

std::uint16_t merged_pad_mask(const RunState& run, const LoopHosts& hosts, std::uint32_t slot) {
    std::uint16_t mask = run.scripted_masks[slot] | hosts.buttons(slot);
    if (run.dev != nullptr) mask |= run.dev->input_masks()[slot];
    return mask;
}

void attach_bus_trace(Bus& bus, Cpu& cpu, RunState& run) {
    if (run.trace == nullptr || run.trace_attached) return;
    if (run.checkpoint_origin) run.trace_origin = run.checkpoint_origin->restored;
    run.trace->attach(bus, cpu);
    run.trace_attached = true;
}

namespace detail {

void joypad_merge(Bus& bus, const RunState& run, const LoopHosts& hosts) {
    for (std::uint32_t slot = 0; slot < 5; ++slot) bus.joypad.set_pressed(slot, merged_pad_mask(run, hosts, slot));
}

void refresh_dev_gates(const Bus& bus, RunState& run) {
    if (run.dev == nullptr) return;
    run.probe_armed = run.dev->instruction_control();
    run.remote_held = run.dev->paused(bus.vdc.video_output.frames);
}

void host_service(Bus& bus, Cpu& /*cpu*/, const RunSettings& settings, RunState& run, LoopHosts& hosts) {
    if (!hosts.poll()) run.closed = true;
    // The desktop's pause changes only while it polls its events.
    run.desktop_paused = hosts.desktop_paused();
    if (new_frame(bus, run)) {
        hosts.present(bus.vdc.video_output.front, stamp_of(bus, run));
        run.last_presented_frame = bus.vdc.video_output.frames;
    }
    joypad_merge(bus, run, hosts);
    if (run.dev != nullptr) {
        // The snapshot lends the server the live machine for this poll only.
        run.dev->poll(run.dev_bindings->snapshot());
        if (run.dev->quit_requested()) run.closed = true;
        refresh_dev_gates(bus, run);
        // A request may have changed the remote masks.
        joypad_merge(bus, run, hosts);
    }
    const bool paused = held(run);
    if (!paused) audio_pump(bus, settings, run, hosts);
    if (hosts.has_audio_device()) hosts.audio_set_paused(settings.desktop.unthrottled || paused);
    if (settings.wall_seconds != 0 &&
        hosts.now_ns() - run.wall_start_ns >= settings.wall_seconds * 1000000000ull) {
        run.wall = true;
    }
}

}  // namespace detail

void audio_pump(Bus& bus, const RunSettings& settings, const RunState& run, LoopHosts& hosts) {
    if (!bus.audio_output.enabled) return;
    const std::vector<std::int16_t> samples = hosts.drain_audio(bus);
    if (hosts.has_wav()) hosts.wav_write(samples);
    if (hosts.has_audio_device()) {
        hosts.audio_set_paused(settings.desktop.unthrottled || held(run));
        const std::span<const std::int16_t> all(samples);
        for (std::size_t at = 0; at < all.size(); at += audio_max_submit_samples) {
            hosts.audio_submit(all.subspan(at, std::min(audio_max_submit_samples, all.size() - at)));
        }
    }
}

void pre_loop_pause(Bus& bus, Cpu& cpu, const RunSettings& settings, RunState& run, LoopHosts& hosts) {
    try {
        // Before the first service the desktop's pause is the one it was
        // created with, and the server's the one it was started with.
        run.desktop_paused = hosts.desktop_paused();
        detail::refresh_dev_gates(bus, run);
        while (held(run)) {
            if (run.closed || run.wall) break;
            detail::host_service(bus, cpu, settings, run, hosts);
            hosts.sleep_ns(pause_sleep_ns);
        }
    } catch (const Fault& fault) {
        run.fault_text = fault.what();
        run.last_outcome = Exit::executed;
    }
}

void run_loop(Bus& bus, Cpu& cpu, const RunSettings& settings, RunState& run, LoopHosts& hosts) {
    run.execution_begun = true;
    // A fault during the pre-loop pause ends the run before its first instruction.
    if (!run.fault_text.empty()) return;
    const std::uint64_t max_steps = settings.boot.max_steps;
    // Reference execution can be chosen only before the first instruction:
    // from here on the execution-begun mark refuses it. The policy is
    // therefore settled for the whole loop.
    const bool reference = run.reference_selected;
    const ExecutionPolicy policy = reference ? ExecutionPolicy::interpreter : execution_policy(settings.boot.tier);
    const bool account_native_span = settings.native_span_given && !reference;
    const std::vector<InputEvent>& events = settings.input_events;
    // Without a requested start frame the capture window is open from the
    // first instruction: every frame count has reached 0.
    const std::uint64_t capture_start_frame = settings.capture.start_frame.value_or(0);
    try {
        for (;;) {
            // ---- Duties at the instruction boundary, in their order ----
            if (run.instructions == max_steps) return;
            // The probe hears of the boundary before the pause is asked, so a
            // probe satisfied here holds the machine before this instruction.
            if (run.probe_armed) {
                run.dev->instruction_boundary(dev_location(cpu), cpu.ticks);
                detail::refresh_dev_gates(bus, run);
            }
            if (cpu.ticks >= run.next_service) {
                run.next_service = cpu.ticks + service_interval_ticks;
                detail::host_service(bus, cpu, settings, run, hosts);
            }
            if (held(run)) {
                hosts.reset_pacing();
                while (held(run)) {
                    if (run.closed || run.wall) return;
                    detail::host_service(bus, cpu, settings, run, hosts);
                    hosts.sleep_ns(pause_sleep_ns);
                }
            }
            if (run.closed || run.wall) return;
            while (run.input_cursor < events.size() && events[run.input_cursor].tick <= cpu.ticks) {
                const InputEvent& event = events[run.input_cursor];
                for (std::size_t slot = 0; slot < 5; ++slot) run.scripted_masks[slot] = event.masks[slot];
                detail::joypad_merge(bus, run, hosts);
                ++run.input_cursor;
            }
            // Only instructions inside the capture window are observed; the
            // window opens once the requested number of frames completed.
            // The trace attaches once, at the first step, after any pause in
            // which a checkpoint could have been loaded.
            if (run.trace != nullptr && !run.trace_attached) attach_bus_trace(bus, cpu, run);
            const bool capturing = run.capture != nullptr && bus.vdc.video_output.frames >= capture_start_frame;
            // Nothing watches single steps: run them as one batch up to the
            // next point where this loop has something to do (the service,
            // a scripted input, a completed frame, the step limit). The
            // server's instruction probe and an attached trace watch each step.
            if (!capturing && !account_native_span && !run.probe_armed && batch_allowed(bus, cpu)) {
                BatchLimits limits;
                limits.budget = run.step_deadline;
                limits.stop_tick = run.next_service;
                if (run.input_cursor < events.size()) {
                    limits.stop_tick = std::min(limits.stop_tick, events[run.input_cursor].tick);
                }
                limits.max_steps = max_steps;
                const Exit outcome = run_batch(bus, cpu, policy, limits, run.instructions);
                present_new_frame(bus, run, hosts);
                if (outcome != Exit::executed) {
                    run.last_outcome = outcome;
                    return;
                }
                continue;
            }
            std::optional<CodeCapture::Pending> pending;
            if (capturing) {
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

            // ---- The step ----
            const auto account = [&] {
                if (!account_native_span) return;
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

            // ---- After the step ----
            account();
            if (pending) run.capture->after(*pending, cpu);
            present_new_frame(bus, run, hosts);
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
