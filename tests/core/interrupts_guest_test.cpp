// Interrupts as a HuCard program meets them: timer entries counted in RAM,
// the priority of several pending requests, the mask, and RTI.
#include <gtest/gtest.h>

#include "tests/core/support/hucard_machine.hpp"

namespace kov {
namespace {

TEST(TimerInterrupts, HuCardCountsFiveTimerEntries) {
    test::HuCardMachine machine("timer_count");
    ASSERT_EQ(machine.run(), Exit::unsupported_instruction);
    EXPECT_EQ(machine.ram(0x2000), 5);
    EXPECT_EQ(machine.cpu.irq_entries, 5u);
    EXPECT_EQ(machine.bus.interrupts.serviced, 5u);
    EXPECT_EQ(machine.cpu.rti_steps, 5u);  // each handler returned to the waiting loop
    EXPECT_EQ(machine.cpu.irq_vector, 0xFFFA);
    EXPECT_EQ(machine.cpu.sp, 0xFF);
    EXPECT_TRUE(machine.bus.interrupts.timer_enabled);
    // Reload 1: a request every 2 x 3072 ticks after a start within the
    // first few hundred ticks, so the fifth lands near 30720.
    EXPECT_GE(machine.cpu.ticks, 5u * 6144u);
    EXPECT_LT(machine.cpu.ticks, 6u * 6144u);
}

TEST(TimerInterrupts, TimerFirstThenVideoThenCdAndMaskedRequestsWait) {
    test::HuCardMachine machine("timer_priority");
    machine.bus.interrupts.external = 0x03;  // IRQ1 and IRQ2 held from outside
    ASSERT_EQ(machine.run(), Exit::unsupported_instruction);
    // While masked the timer request showed at $1403 beside the other two.
    EXPECT_EQ(machine.ram(0x2001), 0x07);
    ASSERT_EQ(machine.ram(0x2000), 2);
    EXPECT_EQ(machine.ram(0x2010), 4);  // timer first
    EXPECT_EQ(machine.ram(0x2011), 2);  // then IRQ1, ahead of IRQ2
    EXPECT_EQ(machine.cpu.irq_entries, 2u);
    EXPECT_EQ(machine.cpu.irq_vector, 0xFFF8);
    EXPECT_EQ(machine.cpu.rti_steps, 1u);
}

}  // namespace
}  // namespace kov
