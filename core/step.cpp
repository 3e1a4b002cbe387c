// The execution step: opens the diagnostics' step scopes, runs translated code
// or the interpreter, and records the outcome.
#include "core/step.hpp"

#include "core/bus.hpp"
#include "core/generated/generated_step.hpp"
#include "core/interpreter.hpp"
#include "core/observers.hpp"
#include "platform/fault.hpp"

namespace kov {

const char* exit_name(Exit exit) {
    switch (exit) {
        case Exit::executed: return "executed";
        case Exit::guard_miss: return "guard_miss";
        case Exit::unsupported_instruction: return "unsupported_instruction";
        case Exit::budget: return "budget";
    }
    return "invalid";
}

const char* policy_name(ExecutionPolicy policy) {
    switch (policy) {
        case ExecutionPolicy::native: return "native";
        case ExecutionPolicy::hybrid: return "hybrid";
        case ExecutionPolicy::interpreter: return "interpreter";
    }
    return "invalid";
}

namespace {

// Inlined into both paths of step, so that the path taken with nothing
// attached costs no call beyond the policy's own; that path has tested for
// observers already and interprets without the hooks.
template <bool observed>
[[gnu::always_inline]] inline Exit run_policy(Bus& bus, Cpu& cpu, std::uint64_t budget, ExecutionPolicy policy) {
    const auto interpret = [&] {
        return observed ? interpret_step(bus, cpu, budget) : interpret_unobserved_step(bus, cpu, budget);
    };
    switch (policy) {
        case ExecutionPolicy::native: {
            const Exit result = generated_step(bus, cpu, budget);
            if (result == Exit::guard_miss) ++cpu.guard_misses;
            return result;
        }
        case ExecutionPolicy::hybrid: {
            const Exit result = generated_step(bus, cpu, budget);
            if (result != Exit::guard_miss) return result;
            ++cpu.guard_misses;
            return interpret();
        }
        case ExecutionPolicy::interpreter:
            return interpret();
    }
    throw Fault("invalid execution policy");
}

// The step with the observers' scopes open around it. Kept out of line: its
// scopes' frame and saved registers would otherwise be set up on every
// step, observed or not.
[[gnu::noinline]] Exit observed_step(Bus& bus, Cpu& cpu, std::uint64_t budget, ExecutionPolicy policy) {
    detail::DiscOriginScope origin(bus, cpu);
    detail::BusTraceScope trace(bus, cpu);
    const Exit result = run_policy<true>(bus, cpu, budget, policy);
    trace.finish(result);
    origin.finish(result);
    return result;
}

}  // namespace

Exit step(Bus& bus, Cpu& cpu, std::uint64_t budget, ExecutionPolicy policy) {
    // With no observer on this thread the scopes would do nothing.
    if (detail::any_observer()) [[unlikely]] return observed_step(bus, cpu, budget, policy);
    return run_policy<false>(bus, cpu, budget, policy);
}

Exit step(Bus& bus, Cpu& cpu, std::uint64_t budget, bool hybrid) {
    return step(bus, cpu, budget, hybrid ? ExecutionPolicy::hybrid : ExecutionPolicy::native);
}

}  // namespace kov
