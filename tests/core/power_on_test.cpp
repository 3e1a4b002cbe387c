// Processor power-on under a HuCard: the record it leaves, execution from
// the reset vector, and the refusals.
#include <gtest/gtest.h>

#include "core/hucard.hpp"
#include "platform/fault.hpp"
#include "tests/core/support/guest_machine.hpp"
#include "tests/core/support/hucard_machine.hpp"

namespace kov {
namespace {

// Each test starts from a configured base card with interrupts enabled but the processor not yet
// powered on, so a test can set fills or leftover device state before making the call itself.
struct PoweredHuCard : ::testing::Test {
    Bus bus;
    Cpu cpu;
    void SetUp() override {
        bus.configure_hucard(HuCardProfile::base, test::guest_program("hucard_power_on"), 0);
        bus.enable_interrupts();
    }
};

TEST_F(PoweredHuCard, FirstInstructionRunsAtTheResetVector) {
    bus.power_on_cpu(cpu, 0, 0);
    Cpu expected;
    expected.a = expected.x = expected.y = expected.sp = 0;
    // A zero fill leaves just the interrupt-disable bit, which power-on sets whatever the fill is.
    expected.p = 0x04;
    expected.pc = 0xE010;  // 16 bytes of padding in front of the entry point
    expected.mpr = {0, 0, 0, 0, 0, 0, 0, 0};
    expected.clock_divisor = 12;
    EXPECT_EQ(cpu, expected);
    EXPECT_TRUE(bus.hucard_powered());
    EXPECT_EQ(bus.io_buffer, 0xFF);

    ASSERT_EQ(step(bus, cpu, ~std::uint64_t{0}, ExecutionPolicy::interpreter), Exit::executed);
    EXPECT_EQ(cpu.a, 0x5A);
    EXPECT_EQ(cpu.pc, 0xE012);
    // Two cycles at divisor 12 make 24 ticks, and the interrupt controller's clock must have moved
    // by the same amount.
    EXPECT_EQ(cpu.cycles, 2u);
    EXPECT_EQ(cpu.ticks, 24u);  // slow clock after power-on
    EXPECT_EQ(bus.interrupts.clock, 24u);
}

TEST_F(PoweredHuCard, FillsReachRegistersFlagsAndMappings) {
    bus.power_on_cpu(cpu, 0xFF, 0xF8);
    EXPECT_EQ(cpu.a, 0xFF);
    EXPECT_EQ(cpu.x, 0xFF);
    EXPECT_EQ(cpu.y, 0xFF);
    EXPECT_EQ(cpu.sp, 0xFF);
    // Worked out: 0xFF without T (0x20), B (0x10) and D (0x08) is 0xC7, and I (0x04) is already
    // among the bits left.
    EXPECT_EQ(cpu.p, 0xC7);  // N, V, Z and C from the fill; T, B and D clear; I set
    // The last mapping ignores the fill: it must be bank 0 so that the reset vector at the top of
    // the address space is read from the card.
    const std::array<std::uint8_t, 8> mpr{0xF8, 0xF8, 0xF8, 0xF8, 0xF8, 0xF8, 0xF8, 0x00};
    EXPECT_EQ(cpu.mpr, mpr);
    EXPECT_EQ(cpu.pc, 0xE010);
}

TEST_F(PoweredHuCard, ClearsTimerStateButKeepsTheControllerAttached) {
    // These three values are leftovers that power-on has to wipe. None of them moves the
    // controller's clock, which would get the call refused instead.
    bus.interrupts.mask = 5;
    bus.interrupts.timer_reload = 9;
    bus.interrupts.reads = 3;
    bus.power_on_cpu(cpu, 0, 0);
    Interrupts expected;
    expected.enabled = true;
    EXPECT_EQ(bus.interrupts, expected);
}

TEST_F(PoweredHuCard, RefusesASecondPowerOnAndMovedClocks) {
    bus.power_on_cpu(cpu, 0, 0);
    // The second call uses a different fill, so a refusal that came after any register had been
    // written would show up in the comparison with this copy.
    const Cpu first = cpu;
    try {
        bus.power_on_cpu(cpu, 0xFF, 0);
        FAIL() << "no fault";
    } catch (const Fault& fault) {
        EXPECT_STREQ(fault.what(), "CPU power-on has already initialized this bus");
    }
    EXPECT_EQ(cpu, first);

    Bus moved;
    moved.configure_hucard(HuCardProfile::base, test::guest_program("hucard_power_on"), 0);
    moved.enable_interrupts();
    // A single tick is enough to leave the initial clock phase.
    moved.interrupts.advance_to(1);
    Cpu untouched;
    untouched.a = 0x42;
    const Cpu before = untouched;
    try {
        moved.power_on_cpu(untouched, 0, 0);
        FAIL() << "no fault";
    } catch (const Fault& fault) {
        EXPECT_STREQ(fault.what(), "CPU power-on requires devices at their initial clock phase");
    }
    EXPECT_EQ(untouched, before);
}

TEST(PowerOn, Sf2LatchMustBeUntouched) {
    Bus bus;
    bus.configure_hucard(HuCardProfile::sf2, test::named_banks_rom(), 0);
    bus.select_hucard_bank(0xF4);  // same block, but the latch is no longer zero
    Cpu cpu;
    try {
        bus.power_on_cpu(cpu, 0, 0);
        FAIL() << "no fault";
    } catch (const Fault& fault) {
        EXPECT_STREQ(fault.what(), "SF2 CPU power-on requires the untouched zero mapper latch");
    }
}

TEST(PowerOn, RefusesAMachineWithoutProfile) {
    Bus bus;
    Cpu cpu;
    try {
        bus.power_on_cpu(cpu, 0, 0);
        FAIL() << "no fault";
    } catch (const Fault& fault) {
        EXPECT_STREQ(fault.what(), "CPU power-on requires an explicit System Card or HuCard memory profile");
    }
}

}  // namespace
}  // namespace kov
