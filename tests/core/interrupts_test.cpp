// Timer and interrupt controller: the closed-form advance against a
// period-by-period reference, the counter read near a reload, start and stop,
// and the controller ports as the guest sees them through the bus.
#include <gtest/gtest.h>

#include <limits>
#include <random>

#include "core/interrupts.hpp"
#include "platform/fault.hpp"
#include "tests/core/support/guest_machine.hpp"

namespace kov {
namespace {

constexpr std::uint64_t period = 3072;
constexpr std::uint64_t max_tick = std::numeric_limits<std::uint64_t>::max();

Interrupts attached_at(std::uint64_t tick) {
    Interrupts timer;
    timer.enabled = true;
    timer.advance_to(tick);
    return timer;
}

void start(Interrupts& timer, std::uint8_t reload, std::uint64_t tick) {
    timer.write_timer(0x0C00, reload, tick);
    timer.write_timer(0x0C01, 1, tick);
}

// The slow exact path: every deadline one at a time.
void advance_by_periods(Interrupts& timer, std::uint64_t tick) {
    while (timer.timer_enabled && timer.timer_deadline <= tick) {
        if (timer.timer_counter == 0) {
            timer.timer_counter = timer.timer_reload;
            timer.timer_pending = true;
        } else {
            --timer.timer_counter;
        }
        timer.timer_deadline += period;
    }
    timer.clock = tick;
}

TEST(TimerAdvance, ReloadTwoCountsDownThenReloadsWithRequest) {
    const std::uint64_t t = 1000;
    Interrupts timer = attached_at(t);
    start(timer, 2, t);
    struct Row {
        std::uint64_t at;
        std::uint8_t counter;
        bool pending;
    };
    const Row rows[] = {
        {t, 2, false},
        {t + period - 1, 2, false},
        {t + period, 1, false},
        {t + 2 * period - 1, 1, false},
        {t + 2 * period, 0, false},
        {t + 3 * period - 1, 0, false},
        {t + 3 * period, 2, true},
        {t + 4 * period, 1, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.at - t);
        timer.advance_to(row.at);
        EXPECT_EQ(timer.timer_counter, row.counter);
        EXPECT_EQ(timer.timer_pending, row.pending);
        EXPECT_EQ(timer.clock, row.at);
        EXPECT_GT(timer.timer_deadline, timer.clock);
        EXPECT_LE(timer.timer_deadline, timer.clock + period);
    }
}

// The request comes up exactly at the time point the timer names, and the
// time point is the underflow: reload 0 underflows every period, a larger
// reload after reload + 1 periods, and the running counter first counts out.
// Once up, the request stays until acknowledged, and nothing is due.
TEST(TimerTimePoints, TheRequestRisesExactlyAtTheTimePoint) {
    std::mt19937_64 random(0x7139);
    for (int trial = 0; trial < 300; ++trial) {
        SCOPED_TRACE(trial);
        const std::uint64_t begin = random() % 10000;
        Interrupts timer = attached_at(begin);
        const auto reload = static_cast<std::uint8_t>(trial < 20 ? trial : random() % 128);
        start(timer, reload, begin + random() % 5000);
        timer.advance_to(timer.clock + random() % (3 * period));
        timer.acknowledge_timer();
        for (int underflow = 0; underflow < 3; ++underflow) {
            const std::uint64_t due = timer.next_event_tick();
            ASSERT_GT(due, timer.clock);
            Interrupts before = timer;
            before.advance_to(due - 1);
            EXPECT_FALSE(before.timer_pending);
            timer.advance_to(due);
            EXPECT_TRUE(timer.timer_pending);
            EXPECT_EQ(timer.timer_counter, reload);
            EXPECT_EQ(timer.next_event_tick(), max_tick);
            timer.acknowledge_timer();
        }
    }
    Interrupts stopped = attached_at(50);
    EXPECT_EQ(stopped.next_event_tick(), max_tick);
    Interrupts late = attached_at(max_tick - 10 * period);
    start(late, 100, late.clock);
    EXPECT_EQ(late.next_event_tick(), late.clock);  // the underflow lies past 2^64 - 1: at once
}

TEST(TimerAdvance, ClosedFormMatchesStepping) {
    std::mt19937_64 random(0x7131E5);
    for (int trial = 0; trial < 2000; ++trial) {
        const std::uint64_t begin = random() % 100000;
        Interrupts fast = attached_at(begin);
        start(fast, static_cast<std::uint8_t>(random() % 128), begin + random() % 5000);
        Interrupts slow = fast;
        std::uint64_t now = fast.clock;
        for (int leg = 0; leg < 4; ++leg) {
            // Mostly short hops, sometimes hundreds of periods at once.
            const std::uint64_t hop = random() % 4 == 0 ? random() % (300 * period) : random() % (3 * period);
            now += hop;
            SCOPED_TRACE(::testing::Message() << "trial " << trial << " leg " << leg << " to " << now);
            fast.advance_to(now);
            advance_by_periods(slow, now);
            ASSERT_EQ(fast, slow);
            if (random() % 3 == 0) {
                // A new reload while running, and the odd acknowledge.
                const std::uint8_t reload = static_cast<std::uint8_t>(random() % 256);
                fast.write_timer(0x0C02, reload, now);
                slow.write_timer(0x0C02, reload, now);
                if (random() % 2 == 0) {
                    fast.acknowledge_timer();
                    slow.acknowledge_timer();
                }
            }
        }
    }
}

TEST(TimerAdvance, StoppedOrDetachedTimerOnlyMovesItsClock) {
    Interrupts stopped = attached_at(500);
    stopped.timer_counter = 9;
    stopped.advance_to(500 + 100 * period);
    EXPECT_EQ(stopped.timer_counter, 9);
    EXPECT_EQ(stopped.clock, 500 + 100 * period);
    EXPECT_FALSE(stopped.timer_pending);

    Interrupts detached;
    detached.advance_to(12345);
    EXPECT_EQ(detached, Interrupts{});
}

TEST(TimerAdvance, RefusesRegressionAndOverflow) {
    Interrupts timer = attached_at(5000);
    try {
        timer.advance_to(4999);
        FAIL() << "no fault";
    } catch (const Fault& fault) {
        EXPECT_STREQ(fault.what(), "CPU/timer clock regression");
    }
    EXPECT_EQ(timer.clock, 5000u);

    // The counter passes its deadline, but the next one would lie past 2^64 - 1.
    Interrupts late = attached_at(max_tick - 3100);
    start(late, 5, max_tick - 3100);
    ASSERT_EQ(late.timer_deadline, max_tick - 28);
    try {
        late.advance_to(max_tick);
        FAIL() << "no fault";
    } catch (const Fault& fault) {
        EXPECT_STREQ(fault.what(), "timer clock overflow");
    }
    EXPECT_EQ(late.timer_counter, 4);  // the passed deadline was counted first

    // A start whose first deadline would not fit changes nothing.
    Interrupts edge = attached_at(max_tick - period + 1);
    edge.write_timer(0x0C00, 7, edge.clock);
    const Interrupts before = edge;
    try {
        edge.write_timer(0x0C01, 1, edge.clock);
        FAIL() << "no fault";
    } catch (const Fault& fault) {
        EXPECT_STREQ(fault.what(), "timer clock overflow");
    }
    EXPECT_EQ(edge, before);
    Interrupts fits = attached_at(max_tick - period);
    fits.write_timer(0x0C01, 1, fits.clock);
    EXPECT_EQ(fits.timer_deadline, max_tick);
}

TEST(TimerRegisters, CounterReadsSevenFWhenAboutToReload) {
    struct Row {
        const char* name;
        bool running;
        std::uint64_t remaining;  // ticks to the next decrement
        std::uint8_t counter;
        std::uint8_t expected;
    };
    const Row rows[] = {
        {"running, 10 ticks to go", true, 10, 0, 0x7F},
        {"running, 15 ticks to go", true, 15, 0, 0x7F},
        {"running, 16 ticks to go", true, 16, 0, 0x00},
        {"running, counter 1, 1 tick to go", true, 1, 1, 0x01},
        {"stopped after a start", false, period, 0, 0x00},
        {"never started", false, 0, 0, 0x7F},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Interrupts timer = attached_at(100000);
        timer.timer_counter = row.counter;
        timer.timer_enabled = row.running;
        timer.timer_phase = static_cast<std::uint16_t>(row.running ? period : row.remaining);
        timer.timer_deadline = row.running ? 100000 + row.remaining : 0;
        EXPECT_EQ(timer.read_timer(100000), row.expected);
    }
}

TEST(TimerRegisters, StartStopAndReload) {
    Interrupts timer = attached_at(0);
    timer.write_timer(0x0C00, 0xC5, 0);  // bit 7 is not part of the reload
    EXPECT_EQ(timer.timer_reload, 0x45);
    EXPECT_EQ(timer.timer_counter, 0);

    timer.write_timer(0x0FFF, 0x01, 0);  // any odd address starts
    EXPECT_TRUE(timer.timer_enabled);
    EXPECT_EQ(timer.timer_counter, 0x45);
    EXPECT_EQ(timer.timer_deadline, period);
    EXPECT_EQ(timer.timer_phase, period);

    timer.advance_to(period + 100);
    const Interrupts running = timer;
    timer.write_timer(0x0C01, 0xFF, period + 100);  // already running: no restart
    EXPECT_EQ(timer, running);

    timer.write_timer(0x0C02, 0x10, period + 100);  // a new reload leaves the count alone
    EXPECT_EQ(timer.timer_counter, 0x44);
    EXPECT_EQ(timer.timer_reload, 0x10);

    timer.timer_pending = true;
    timer.write_timer(0x0C01, 0xFE, period + 100);  // bit 0 clear stops
    EXPECT_FALSE(timer.timer_enabled);
    EXPECT_EQ(timer.timer_deadline, 0u);
    EXPECT_EQ(timer.timer_phase, period);
    EXPECT_EQ(timer.timer_counter, 0x44);

    timer.write_timer(0x0C01, 0x01, period + 200);  // a restart keeps the request
    EXPECT_TRUE(timer.timer_pending);
    EXPECT_EQ(timer.timer_counter, 0x10);
    EXPECT_EQ(timer.timer_deadline, 2 * period + 200);
}

// The ports through the bus: a raw-payload machine with MPR0 on the I/O page.
struct ControllerPorts : ::testing::Test {
    test::GuestMachine machine;
    void SetUp() override { machine.bus.enable_interrupts(); }
    std::uint8_t read(std::uint16_t logical) { return machine.bus.read(machine.cpu, logical); }
    void write(std::uint16_t logical, std::uint8_t value) { machine.bus.write(machine.cpu, logical, value); }
};

TEST_F(ControllerPorts, MaskRequestsAndAcknowledge) {
    Interrupts& irq = machine.bus.interrupts;
    write(0x1402, 0xFD);
    EXPECT_EQ(irq.mask, 0x05);
    EXPECT_EQ(machine.bus.io_buffer, 0xFD);
    EXPECT_EQ(read(0x1402), 0xFD);  // (latch & F8) | mask
    EXPECT_EQ(read(0x1401), 0xFD);  // $1400/$1401 give the latch unchanged

    write(0x1400, 0x80);
    irq.timer_pending = true;
    irq.external = 0x05;
    EXPECT_EQ(machine.bus.irq_requests(), 0x05);
    EXPECT_EQ(read(0x17FF), 0x85);  // every $1400-$17FF alias decodes by address & 3

    write(0x1403, 0x00);  // acknowledge: the timer request and external bit 2 go
    EXPECT_FALSE(irq.timer_pending);
    EXPECT_EQ(irq.external, 0x01);
    EXPECT_EQ(irq.mask, 0x05);
    EXPECT_EQ(irq.reads, 3u);
    EXPECT_EQ(irq.writes, 3u);
}

TEST_F(ControllerPorts, TimerReadCarriesLatchBitSeven) {
    Interrupts& irq = machine.bus.interrupts;
    write(0x0C00, 0x23);
    write(0x0C01, 0x81);  // start; the latch now holds 0x81
    EXPECT_EQ(irq.timer_counter, 0x23);
    EXPECT_EQ(read(0x0C00), 0xA3);
    EXPECT_EQ(read(0x0FFE), 0xA3);
    write(0x1402, 0x00);
    EXPECT_EQ(read(0x0C00), 0x23);
    EXPECT_EQ(machine.bus.io_buffer, 0x23);
    EXPECT_EQ(irq.reads, 3u);
    EXPECT_EQ(irq.writes, 3u);
}

TEST_F(ControllerPorts, BlockTransferSourceLeavesTimerAlone) {
    EXPECT_EQ(machine.bus.read_block(machine.cpu, 0x0C00), 0);
    EXPECT_EQ(machine.bus.interrupts.reads, 0u);
}

}  // namespace
}  // namespace kov
