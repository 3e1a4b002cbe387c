// Frame pacing: the pacer's plan for each outcome at its edges (start, on
// time, late, paused, clocks going backwards, a stale anchor, an overflowing
// target), re-anchoring, and the host's pacing counters.
#include "desktop/pacing.hpp"

#include <gtest/gtest.h>

#include "desktop/desktop_host.hpp"
#include "support/fake_clock.hpp"

namespace kov {
namespace {

// Anchor at (1000 ticks, 5 s), then one more plan. Targets worked by hand:
// 357,955 ticks = 16,666,687 ns (357955e9 / 21477273, rounded down);
// 21,477,273 ticks = exactly 1 s.
struct PlanCase {
    const char* name;
    std::uint64_t ticks;
    std::uint64_t now_ns;
    bool paused;
    PacingPlan expected;
    bool anchor_moves;
};

TEST(HostPacerPlan, EveryOutcomeWithItsEdges) {
    constexpr std::uint64_t t0 = 1000, n0 = 5000000000;
    const PlanCase cases[] = {
        {"one sixtieth, no time passed", t0 + 357955, n0, false, {16666687, 0, 0}, false},
        {"one second exactly on time", t0 + 21477273, n0 + 1000000000, false, {0, 0, 0}, false},
        {"more than 100 ms ahead sleeps 100 ms", t0 + 21477273, n0, false, {100000000, 0, 0}, false},
        {"paused", t0 + 357955, n0, true, {0, 0, 2}, true},
        {"ticks backwards", t0 - 1, n0, false, {0, 0, 3}, true},
        {"clock backwards", t0 + 1, n0 - 1, false, {0, 0, 4}, true},
        {"last tick before stale, 47 ns late", t0 + 77339660072ull, n0 + 3601000000000ull, false, {0, 47, 7}, true},
        {"stale anchor", t0 + 77339660073ull, n0, false, {0, 0, 5}, true},
        {"late by 300 ms", t0 + 21477273, n0 + 1300000000, false, {0, 300000000, 7}, true},
        {"late by 1 ns", t0 + 21477273, n0 + 1000000001, false, {0, 1, 7}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HostPacer pacer;
        const PacingPlan start = pacer.plan(t0, n0, false);
        EXPECT_EQ(start.outcome, 1u);
        EXPECT_EQ(start.sleep_ns, 0u);
        const PacingPlan plan = pacer.plan(c.ticks, c.now_ns, c.paused);
        EXPECT_EQ(plan.outcome, c.expected.outcome);
        EXPECT_EQ(plan.sleep_ns, c.expected.sleep_ns);
        EXPECT_EQ(plan.lateness_ns, c.expected.lateness_ns);
        EXPECT_TRUE(pacer.anchored);
        EXPECT_EQ(pacer.anchor_ticks, c.anchor_moves ? c.ticks : t0);
        EXPECT_EQ(pacer.anchor_ns, c.anchor_moves ? c.now_ns : n0);
    }
}

TEST(HostPacerPlan, LastPlannableTickIsNotStale) {
    // d = 77,339,660,072 ticks targets 3600 s + 999,999,953 ns after the
    // anchor (21,477,272 ticks left over after 3600 whole seconds).
    HostPacer pacer;
    pacer.plan(0, 0, false);
    const PacingPlan plan = pacer.plan(77339660072ull, 3600999999953ull - 50, false);
    EXPECT_EQ(plan.outcome, 0u);
    EXPECT_EQ(plan.sleep_ns, 50u);
}

TEST(HostPacerPlan, TargetBeyond64BitsReanchors) {
    HostPacer pacer;
    pacer.plan(0, UINT64_MAX - 10, false);
    const PacingPlan plan = pacer.plan(21477273, UINT64_MAX - 10, false);
    EXPECT_EQ(plan.outcome, 6u);
    EXPECT_EQ(pacer.anchor_ticks, 21477273u);
}

TEST(HostPacerPlan, StaleAnchorKeepsTheLastPairItRecorded) {
    HostPacer pacer;
    pacer.plan(0, 0, false);
    pacer.plan(77339660073ull, 7, false);
    EXPECT_EQ(pacer.last_ticks, 77339660073ull);
    EXPECT_EQ(pacer.last_ns, 7u);
}

class HostPacing : public ::testing::Test {
protected:
    test::FakeClock clock;
};

TEST_F(HostPacing, CountersFollowOutcomes) {
    DesktopOptions options;
    options.hidden = true;
    options.scale = 1;
    DesktopHost host(options, clock.host_clock());
    host.pace(0);  // start: no sleep
    EXPECT_TRUE(clock.sleeps.empty());
    host.pace(357955);  // no wall time passed: about 16.67 ms
    ASSERT_EQ(clock.sleeps.size(), 1u);
    EXPECT_EQ(clock.sleeps[0], 16666687u);

    clock.now_ns += 16666687 + 200000000;  // the second frame's target, then 200 ms late
    host.pace(2 * 357955);
    // 715,910 ticks target 33,333,375 ns after the anchor: 183,333,312 ns late.
    EXPECT_EQ(host.stats().pacing_late_rebases, 1u);
    EXPECT_EQ(host.stats().pacing_resets, 0u);
    EXPECT_EQ(host.stats().pacing_last_lateness_ns, 183333312u);

    clock.now_ns += 300000000;  // one tick (46 ns) after the fresh anchor, 300 ms later
    host.pace(2 * 357955 + 1);
    EXPECT_EQ(host.stats().pacing_late_rebases, 2u);
    EXPECT_EQ(host.stats().pacing_resets, 1u);
    EXPECT_EQ(host.stats().pacing_last_lateness_ns, 299999954u);
    EXPECT_EQ(host.stats().pacing_max_lateness_ns, 299999954u);

    clock.now_ns -= 1;  // wall clock backwards
    host.pace(2 * 357955 + 2);
    EXPECT_EQ(host.stats().pacing_discontinuities, 1u);
    EXPECT_EQ(host.stats().pacing_last_lateness_ns, 0u);
    EXPECT_EQ(host.stats().pacing_max_lateness_ns, 299999954u);

    host.pace(5);  // ticks backwards
    EXPECT_EQ(host.stats().pacing_discontinuities, 2u);

    host.reset_pacing();
    const auto sleeps = clock.sleeps.size();
    host.pace(1000000);  // start again: no sleep even far ahead
    EXPECT_EQ(clock.sleeps.size(), sleeps);
}

TEST_F(HostPacing, OffDoesNothing) {
    DesktopOptions options;
    options.hidden = true;
    options.scale = 1;
    options.pacing = false;
    DesktopHost host(options, clock.host_clock());
    host.pace(0);
    host.pace(21477273);
    EXPECT_TRUE(clock.sleeps.empty());
    EXPECT_EQ(host.stats(), DesktopStats{});
}

}  // namespace
}  // namespace kov
