// The batch: the step of each policy on the batched view, with the checks
// the run loop would make between two steps folded into one test each.
#include "core/batch_step.hpp"

#include "core/batch_bus.hpp"
#include "core/bus.hpp"
#include "core/generated/generated_step.hpp"
#include "core/interpreter.hpp"
#include "core/observers.hpp"
#include "platform/fault.hpp"

namespace kov {

namespace {

// 2^62 ticks is some 6800 years of emulated time: no run gets there, but a
// test or a checkpoint may put a clock there to reach an overflow fault,
// which single steps then meet exactly where they always did.
constexpr std::uint64_t batch_tick_limit = std::uint64_t{1} << 62;

// The policies that may run translated code. Where the page has a
// straight-line run whose guard and limits hold, the run executes on the
// batched view like the interpreter's steps; anywhere else one step at a
// time. A single translated step goes through the bus itself, which brings
// every device to the processor's time at each access and retire, and may
// reach ports that move the view's time points: after it the frame count
// and the clock are current and are compared directly, and the view catches
// up afresh only before a run or an interpreted step (a guard miss of the
// hybrid policy). The batched view retires without a sync: after steps on
// it the boundary catches up when due, so that a frame completed by a step
// shows before the next one.
template <ExecutionPolicy policy>
Exit run_policy(BatchBus& view, Cpu& cpu, const BatchLimits& limits, std::uint64_t& steps) {
    Bus& bus = view.bus();
    view.set_limits(limits.stop_tick, limits.budget);
    view.at_boundary(cpu);
    const std::uint64_t frames = bus.vdc.video_output.frames;
    Exit outcome = Exit::executed;
    bool view_current = true;
    // The run functions of the current mapping's pages; the mapping changes
    // only at a TAM, an interrupt-free rarity next to the steps.
    std::uint64_t key = mapping_key(cpu);
    const TranslatedRun* runs = translated_runs(key);
    auto bring_view_up = [&] {
        if (!view_current) {
            view.forget_time_points();
            view.at_boundary(cpu);
            view_current = true;
        }
    };
    while (steps != limits.max_steps) {
        if (!view_current) {
            if (bus.vdc.video_output.frames != frames || cpu.ticks >= limits.stop_tick) break;
        } else if (cpu.ticks >= view.horizon()) {
            view.at_boundary(cpu);
            if (bus.vdc.video_output.frames != frames || cpu.ticks >= limits.stop_tick) break;
        }
        if (const std::uint64_t now = mapping_key(cpu); now != key) {
            key = now;
            runs = translated_runs(key);
        }
        if (runs != nullptr) {
            if (const TranslatedRun run = runs[cpu.pc >> 8]) {
                bring_view_up();
                if (run(view, cpu, limits.max_steps, steps)) continue;
            }
        }
        outcome = generated_step(bus, cpu, limits.budget);
        if (outcome == Exit::executed) {
            view_current = false;
        } else if (outcome == Exit::guard_miss) {
            ++cpu.guard_misses;
            if constexpr (policy == ExecutionPolicy::hybrid) {
                bring_view_up();
                outcome = interpret_step(view, cpu, limits.budget);
            }
        }
        ++steps;
        if (outcome != Exit::executed) break;
    }
    view.catch_up(cpu);
    return outcome;
}

}  // namespace

bool batch_allowed(const Bus&, const Cpu& cpu) {
    return !detail::any_observer() && cpu.ticks < batch_tick_limit && cpu.cycles < batch_tick_limit &&
           (cpu.clock_divisor == slow_clock_divisor || cpu.clock_divisor == fast_clock_divisor);
}

Exit run_batch(Bus& bus, Cpu& cpu, ExecutionPolicy policy, const BatchLimits& limits, std::uint64_t& steps) {
    BatchBus view(bus);
    // Without translated code the hybrid policy is the interpreter with a
    // guard miss counted at every step.
    const bool interpreted_only = policy == ExecutionPolicy::interpreter ||
                                  (policy == ExecutionPolicy::hybrid && generated_module_empty);
    if (interpreted_only) {
        const Exit outcome = interpret_batch(view, cpu, limits, policy == ExecutionPolicy::hybrid, steps);
        view.catch_up(cpu);
        return outcome;
    }
    switch (policy) {
        case ExecutionPolicy::native: return run_policy<ExecutionPolicy::native>(view, cpu, limits, steps);
        case ExecutionPolicy::hybrid: return run_policy<ExecutionPolicy::hybrid>(view, cpu, limits, steps);
        case ExecutionPolicy::interpreter: break;  // taken above
    }
    throw Fault("invalid execution policy");
}

}  // namespace kov
