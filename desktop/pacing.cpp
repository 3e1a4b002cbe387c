// The pacer's plan: a pure computation on its anchor. Every irregularity
// re-anchors at the current pair instead of trying to catch up.
#include "desktop/pacing.hpp"

namespace kov {

namespace {

// Works out how long to sleep so that a tick count keeps step with real time. plan() converts the
// ticks since the anchor to nanoseconds, adds them to the anchor's time and compares that target
// with now. Being on time leaves the anchor alone, so rounding does not build up from call to
// call; otherwise reanchor() moves it to the current pair and reports why.
PacingPlan reanchor(HostPacer& pacer, std::uint64_t ticks, std::uint64_t now_ns,
                    PacingOutcome outcome, bool also_last) {
    pacer.anchored = true;
    pacer.anchor_ticks = ticks;
    pacer.anchor_ns = now_ns;
    if (also_last) {
        pacer.last_ticks = ticks;
        pacer.last_ns = now_ns;
    }
    PacingPlan plan;
    plan.outcome = static_cast<std::uint32_t>(outcome);
    return plan;
}

}  // namespace

PacingPlan HostPacer::plan(std::uint64_t ticks, std::uint64_t now_ns, bool paused) {
    if (!anchored) return reanchor(*this, ticks, now_ns, PacingOutcome::start, true);
    if (paused) return reanchor(*this, ticks, now_ns, PacingOutcome::paused, true);
    if (ticks < last_ticks) return reanchor(*this, ticks, now_ns, PacingOutcome::ticks_backwards, true);
    if (now_ns < last_ns) return reanchor(*this, ticks, now_ns, PacingOutcome::clock_backwards, true);
    last_ticks = ticks;
    last_ns = now_ns;
    // Cannot wrap: ticks is at or past last_ticks here, and the anchor is not ahead of that.
    const std::uint64_t d = ticks - anchor_ticks;
    if (d >= pacing_stale_ticks) return reanchor(*this, ticks, now_ns, PacingOutcome::stale_anchor, false);
    // Whole seconds and the remainder separately keep both products in 64 bits.
    const std::uint64_t offset = (d / master_clock_hz) * 1000000000ull +
                                 ((d % master_clock_hz) * 1000000000ull) / master_clock_hz;
    const std::uint64_t target = anchor_ns + offset;
    // An unsigned sum that wrapped around is smaller than its first term.
    if (target < anchor_ns) return reanchor(*this, ticks, now_ns, PacingOutcome::target_overflow, false);
    if (now_ns > target) {
        PacingPlan plan = reanchor(*this, ticks, now_ns, PacingOutcome::late, false);
        plan.lateness_ns = now_ns - target;
        return plan;
    }
    PacingPlan plan;
    plan.outcome = static_cast<std::uint32_t>(PacingOutcome::on_time);
    plan.sleep_ns = target - now_ns < pacing_max_sleep_ns ? target - now_ns : pacing_max_sleep_ns;
    return plan;
}

}  // namespace kov
