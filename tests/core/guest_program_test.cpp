// A whole assembled guest program run through the step, with its results
// checked against an independent model of what it computes.
#include <gtest/gtest.h>

#include "tests/core/support/guest_machine.hpp"

namespace kov {
namespace {

TEST(GuestProgram, CpuMixComputesItsChecksumAndCounters) {
    test::GuestMachine m("cpu_mix");
    ASSERT_EQ(m.run(), Exit::unsupported_instruction);  // its DONE
    // The table is a permutation of 0..255, so each pass sums every
    // (2t ^ $5A) once and adds 128 more to the high byte: $FF00.
    EXPECT_EQ(m.zp(0x00), 0x00);
    EXPECT_EQ(m.zp(0x01), 0xFF);
    EXPECT_EQ(m.zp(0x02), 37);    // passes
    EXPECT_EQ(m.zp(0x03), 0x37);  // the same count in decimal
    EXPECT_EQ(m.cpu.clock_divisor, 3u);
    EXPECT_EQ(m.cpu.interpreter_steps * 2 <= m.cpu.cycles, true);
}

}  // namespace
}  // namespace kov
