// The interpreter against hand-worked HuC6280 examples: cycle counts, flag
// rules, the T flag, block transfers, BRK/RTI, speed changes, undefined
// opcodes and budgets.
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <utility>
#include <vector>

#include "core/interpreter.hpp"
#include "core/observers.hpp"
#include "core/step.hpp"
#include "platform/fault.hpp"
#include "tests/core/support/guest_machine.hpp"

namespace kov {
namespace {

using test::GuestMachine;

// The tests write opcode bytes straight into the physical memory of a GuestMachine, set the
// registers that matter, run single instructions and compare registers, memory and counters with
// hand-worked values. Logical addresses pass through the MPR bank registers, so the tests seed and
// check physical places: logical $E000 is 0x100000, the zero page at $2000 is 0x1F0000 and the
// stack page at $2100 is 0x1F0100. Table-driven tests build a fresh machine per row, so no state
// carries over. One block-transfer test goes through step with a bus trace attached, because it
// checks when accesses happen and not only their result.
constexpr std::uint64_t no_budget = ~std::uint64_t{0};

// Places code at logical $E000 (physical $100000) and points pc at it.
void put_code(GuestMachine& m, std::initializer_list<std::uint8_t> bytes, std::uint16_t at = 0xE000) {
    // Bypasses the MPRs, so the address is right only for $E000-$FFFF while MPR7 holds bank 0x80.
    // For example, at = 0xE100 writes from 0x100100.
    std::uint32_t physical = 0x100000 + (at - 0xE000);
    for (std::uint8_t b : bytes) m.bus.memory[physical++] = b;
    m.cpu.pc = at;
}

// A step is refused once ticks reach the budget, so the largest 64-bit value leaves the budget out
// of play here.
Exit run_one(GuestMachine& m) { return interpret_step(m.bus, m.cpu, no_budget); }

// One row of the timing table for instructions that fall through to the next one.
struct CycleCase {
    const char* name;
    std::vector<std::uint8_t> code;
    std::uint8_t p;        // status before
    std::uint32_t cycles;  // cycles of the one instruction
    std::uint16_t length;  // pc advance
};

// The last rows show the surcharges. Decimal mode adds one cycle (ADC # goes from 2 to 3), T adds
// three (ORA # goes from 2 to 5), and both together make ADC # cost 2 + 3 + 1 = 6. SBC stays at 2
// with T set. The untaken branches depend on p = 0x06 having Z set and on bit 0 of zp $10 being 1.
TEST(InterpreterCycles, FormsCostTheirCyclesAndLengths) {
    const CycleCase cases[] = {
        {"SEI", {0x78}, 0x00, 2, 1},
        {"CLI", {0x58}, 0x04, 2, 1},
        {"LDA #", {0xA9, 0x12}, 0x04, 2, 2},
        {"TAX", {0xAA}, 0x04, 2, 1},
        {"TXS", {0x9A}, 0x04, 2, 1},
        {"PHA", {0x48}, 0x04, 3, 1},
        {"PHP", {0x08}, 0x04, 3, 1},
        {"LDA zp", {0xA5, 0x10}, 0x04, 4, 2},
        {"PLA", {0x68}, 0x04, 4, 1},
        {"TMA", {0x43, 0x01}, 0x04, 4, 2},
        {"LDA abs", {0xAD, 0x00, 0x30}, 0x04, 5, 3},
        {"LDA abs,Y", {0xB9, 0x00, 0x30}, 0x04, 5, 3},
        {"CMP abs,X", {0xDD, 0x00, 0x30}, 0x04, 5, 3},
        {"STA abs", {0x8D, 0x00, 0x30}, 0x04, 5, 3},
        {"STZ abs", {0x9C, 0x00, 0x30}, 0x04, 5, 3},
        {"TAM", {0x53, 0x00}, 0x04, 5, 2},
        {"INC zp", {0xE6, 0x10}, 0x04, 6, 2},
        {"LDA (zp)", {0xB2, 0x10}, 0x04, 7, 2},
        {"STA (zp),Y", {0x91, 0x10}, 0x04, 7, 2},
        {"LSR abs,X", {0x5E, 0x00, 0x30}, 0x04, 7, 3},
        {"ROR abs,X", {0x7E, 0x00, 0x30}, 0x04, 7, 3},
        {"TST #,abs,X", {0xB3, 0xFF, 0x00, 0x30}, 0x04, 8, 4},
        {"TST #,zp", {0x83, 0xFF, 0x10}, 0x04, 7, 3},
        {"BIT #", {0x89, 0x0F}, 0x04, 2, 2},
        {"BIT abs", {0x2C, 0x00, 0x30}, 0x04, 5, 3},
        {"TSB zp", {0x04, 0x10}, 0x04, 6, 2},
        {"TRB abs", {0x1C, 0x00, 0x30}, 0x04, 7, 3},
        {"RMB3", {0x37, 0x10}, 0x04, 7, 2},
        {"SMB3", {0xB7, 0x10}, 0x04, 7, 2},
        {"SAX", {0x22}, 0x04, 3, 1},
        {"CLA", {0x62}, 0x04, 2, 1},
        {"NOP", {0xEA}, 0x04, 2, 1},
        {"ADC # decimal", {0x69, 0x01}, 0x0C, 3, 2},
        {"SBC zp decimal", {0xE5, 0x10}, 0x0C, 5, 2},
        {"ORA # with T", {0x09, 0x0F}, 0x24, 5, 2},
        {"ADC # with T and D", {0x69, 0x01}, 0x2C, 6, 2},
        {"SBC # ignores T", {0xE9, 0x01}, 0x24, 2, 2},
        {"BNE not taken", {0xD0, 0x10}, 0x06, 2, 2},
        {"BBR0 not taken", {0x0F, 0x10, 0x05}, 0x04, 6, 3},
    };
    for (const CycleCase& c : cases) {
        SCOPED_TRACE(c.name);
        GuestMachine m;
        m.bus.memory[0x1F0010] = 0x01;  // zp $10 = 1, a pointer to $2001 via ($10)
        m.bus.memory[0x1F0011] = 0x20;
        m.cpu.p = c.p;
        std::uint32_t physical = 0x100000;
        for (std::uint8_t b : c.code) m.bus.memory[physical++] = b;
        m.cpu.pc = 0xE000;
        // A stack pointer in the middle of the page lets the pushes and pulls run without
        // wrapping.
        m.cpu.sp = 0xF0;
        // Ticks are cycles times the divisor, so a 5-cycle LDA abs must add 15 ticks.
        m.cpu.clock_divisor = 3;
        ASSERT_EQ(run_one(m), Exit::executed);
        EXPECT_EQ(m.cpu.cycles, c.cycles);
        EXPECT_EQ(m.cpu.ticks, std::uint64_t{c.cycles} * 3);
        EXPECT_EQ(m.cpu.pc, 0xE000 + c.length);
        EXPECT_EQ(m.cpu.interpreter_steps, 1u);
    }
}

// Like CycleCase, but with an absolute target, since these instructions do not simply advance pc
// by their length.
struct JumpCase {
    const char* name;
    std::vector<std::uint8_t> code;
    std::uint8_t p;
    std::uint32_t cycles;
    std::uint16_t pc_after;
};

// Relative targets count from the end of the instruction: BNE at $E000 with offset $10 lands at
// $E002 + $10 = $E012, and offset $FE is -2, which returns to $E000. BBS0 is three bytes long, so
// it lands at $E003 + 5 = $E008. A taken branch costs two cycles more than the untaken form.
TEST(InterpreterCycles, BranchesJumpsAndCalls) {
    const JumpCase cases[] = {
        {"BNE taken", {0xD0, 0x10}, 0x04, 4, 0xE012},
        {"BEQ taken backwards", {0xF0, 0xFE}, 0x06, 4, 0xE000},
        {"BRA", {0x80, 0x02}, 0x04, 4, 0xE004},
        {"BBS0 taken", {0x8F, 0x10, 0x05}, 0x04, 8, 0xE008},
        {"JMP abs", {0x4C, 0x34, 0x12}, 0x04, 4, 0x1234},
        {"JMP (abs)", {0x6C, 0x10, 0x20}, 0x04, 7, 0x2001},
        {"JMP (abs,X)", {0x7C, 0x0F, 0x20}, 0x04, 7, 0x2001},
        {"JSR", {0x20, 0x34, 0x12}, 0x04, 7, 0x1234},
        {"BSR", {0x44, 0x10}, 0x04, 8, 0xE012},
    };
    for (const JumpCase& c : cases) {
        SCOPED_TRACE(c.name);
        GuestMachine m;
        // Zero page $10/$11 holds $2001. It serves as the pointer for both indirect jumps, and its
        // low byte has bit 0 set, which makes BBS0 branch.
        m.bus.memory[0x1F0010] = 0x01;
        m.bus.memory[0x1F0011] = 0x20;
        m.cpu.p = c.p;
        // Only JMP (abs,X) needs this: $200F + 1 reaches the same pointer at $2010 that JMP (abs)
        // names directly.
        m.cpu.x = 1;
        std::uint32_t physical = 0x100000;
        for (std::uint8_t b : c.code) m.bus.memory[physical++] = b;
        m.cpu.pc = 0xE000;
        ASSERT_EQ(run_one(m), Exit::executed);
        EXPECT_EQ(m.cpu.cycles, c.cycles);
        EXPECT_EQ(m.cpu.pc, c.pc_after);
    }
}

// The pushed address is that of the call's last byte, and RTS adds one to it. A change to one side
// without the other would make returns land a byte off.
TEST(InterpreterCalls, JsrAndBsrPushTheirLastByteAndReturnPastIt) {
    GuestMachine m;
    put_code(m, {0x20, 0x10, 0xE0});                    // JSR $E010
    m.bus.memory[0x100010] = 0x44;                      // BSR +2
    m.bus.memory[0x100011] = 0x02;
    m.bus.memory[0x100014] = 0x60;                      // RTS
    ASSERT_EQ(run_one(m), Exit::executed);
    EXPECT_EQ(m.bus.memory[0x1F01FF], 0xE0);            // high byte of $E002
    EXPECT_EQ(m.bus.memory[0x1F01FE], 0x02);
    ASSERT_EQ(run_one(m), Exit::executed);              // BSR from $E010
    EXPECT_EQ(m.cpu.pc, 0xE014);
    EXPECT_EQ(m.bus.memory[0x1F01FC], 0x11);            // $E011, BSR's last byte
    ASSERT_EQ(run_one(m), Exit::executed);              // RTS
    EXPECT_EQ(m.cpu.pc, 0xE012);
    // BSR's two bytes are gone, but JSR's return address is still on the stack, so sp is two below
    // 0xFF.
    EXPECT_EQ(m.cpu.sp, 0xFD);
}

// Both p values are whole status bytes, so a flag that changes by mistake fails the row as surely
// as a wrong result.
struct AddCase {
    const char* name;
    std::uint8_t opcode;  // 0x69 ADC # or 0xE9 SBC #
    std::uint8_t p;
    std::uint8_t a;
    std::uint8_t operand;
    std::uint8_t result;
    std::uint8_t p_after;
};

// Carry set means no borrow for SBC, so 00 - 01 with C set gives FF and clears C. The status bytes
// add up by flag: 7F + 01 = 80 sets N (80) and V (40) beside I (04), giving C4. In decimal mode N
// and Z follow the BCD result (99 + 01 gives 00 with Z and C), while V keeps its earlier value, as
// the 0x4C row shows.
TEST(InterpreterArithmetic, BinaryAndDecimalAddAndSubtract) {
    const AddCase cases[] = {
        {"binary 1+1", 0x69, 0x04, 0x01, 0x01, 0x02, 0x04},
        {"binary overflow", 0x69, 0x04, 0x7F, 0x01, 0x80, 0xC4},
        {"binary carry out", 0x69, 0x05, 0xFF, 0x00, 0x00, 0x07},
        {"binary sub borrow", 0xE9, 0x05, 0x00, 0x01, 0xFF, 0x84},
        {"binary sub overflow", 0xE9, 0x05, 0x80, 0x01, 0x7F, 0x45},
        {"decimal 15+27", 0x69, 0x0C, 0x15, 0x27, 0x42, 0x0C},
        {"decimal 99+01", 0x69, 0x0C, 0x99, 0x01, 0x00, 0x0F},
        {"decimal keeps V", 0x69, 0x4C, 0x15, 0x27, 0x42, 0x4C},
        {"decimal 42-15", 0xE9, 0x0D, 0x42, 0x15, 0x27, 0x0D},
        {"decimal 00-01 borrows", 0xE9, 0x0D, 0x00, 0x01, 0x99, 0x8C},
        {"decimal 00-99 borrows", 0xE9, 0x0D, 0x00, 0x99, 0x01, 0x0C},
    };
    for (const AddCase& c : cases) {
        SCOPED_TRACE(c.name);
        GuestMachine m;
        put_code(m, {c.opcode, c.operand});
        m.cpu.p = c.p;
        m.cpu.a = c.a;
        ASSERT_EQ(run_one(m), Exit::executed);
        EXPECT_EQ(m.cpu.a, c.result);
        EXPECT_EQ(m.cpu.p, c.p_after);
    }
}

// The byte at zp $10 is checked after the step as well as before it, so the rows that only test
// memory also prove that they leave it alone.
struct FlagCase {
    const char* name;
    std::vector<std::uint8_t> code;
    std::uint8_t a;
    std::uint8_t memory;  // zp $10
    std::uint8_t p_after;
    std::uint8_t memory_after;
};

TEST(InterpreterFlags, BitTestsComparesAndSetReset) {
    const FlagCase cases[] = {
        {"BIT zp takes N V from memory", {0x24, 0x10}, 0x01, 0xC0, 0xC6, 0xC0},
        {"BIT # takes N V from the operand", {0x89, 0xC1}, 0x01, 0x00, 0xC4, 0x00},
        {"TST # zp", {0x83, 0x0F, 0x10}, 0x00, 0x70, 0x46, 0x70},
        {"TSB sets and reports the old byte", {0x04, 0x10}, 0x0F, 0x80, 0x84, 0x8F},
        {"TRB clears; Z from the written byte", {0x14, 0x10}, 0xFF, 0x4F, 0x46, 0x00},
        {"CMP equal", {0xC5, 0x10}, 0x40, 0x40, 0x07, 0x40},
        {"CMP less", {0xC5, 0x10}, 0x10, 0x20, 0x84, 0x20},
        {"CMP greater", {0xC5, 0x10}, 0x20, 0x10, 0x05, 0x10},
        {"RMB7", {0x77, 0x10}, 0x00, 0xFF, 0x04, 0x7F},
        {"SMB0", {0x87, 0x10}, 0x00, 0x00, 0x04, 0x01},
        {"ASL zp", {0x06, 0x10}, 0x00, 0x81, 0x05, 0x02},
        {"ROR zp", {0x66, 0x10}, 0x00, 0x01, 0x07, 0x00},
        {"DEC zp keeps C", {0xC6, 0x10}, 0x00, 0x00, 0x84, 0xFF},
    };
    for (const FlagCase& c : cases) {
        SCOPED_TRACE(c.name);
        GuestMachine m;
        std::uint32_t physical = 0x100000;
        for (std::uint8_t b : c.code) m.bus.memory[physical++] = b;
        m.cpu.pc = 0xE000;
        m.cpu.a = c.a;
        m.bus.memory[0x1F0010] = c.memory;
        ASSERT_EQ(run_one(m), Exit::executed);
        EXPECT_EQ(m.cpu.p, c.p_after);
        EXPECT_EQ(m.bus.memory[0x1F0010], c.memory_after);
    }
}

// SET makes only the next ALU instruction use the byte at $2000 + X in place of A. The same ORA
// runs twice, first with T and then without, so both destinations are seen: 30 | 0F = 3F in
// memory, then 80 | 0F = 8F in A.
TEST(InterpreterTFlag, AluFormsWorkOnTheZeroPageByteAtX) {
    GuestMachine m;
    put_code(m, {0xF4, 0x09, 0x0F, 0x09, 0x0F});  // SET; ORA #$0F; ORA #$0F
    m.cpu.a = 0x80;
    m.cpu.x = 0x05;
    m.bus.memory[0x1F0005] = 0x30;
    ASSERT_EQ(run_one(m), Exit::executed);
    EXPECT_NE(m.cpu.p & flag_t, 0);
    ASSERT_EQ(run_one(m), Exit::executed);
    EXPECT_EQ(m.cpu.a, 0x80);                      // A untouched
    EXPECT_EQ(m.bus.memory[0x1F0005], 0x3F);       // the byte at $2000+X took the result
    EXPECT_EQ(m.cpu.p & flag_t, 0);                // and T is clear again
    EXPECT_EQ(m.cpu.cycles, 2u + 5u);
    ASSERT_EQ(run_one(m), Exit::executed);         // without T: works on A
    EXPECT_EQ(m.cpu.a, 0x8F);
}

// T lasts for one instruction even when that instruction has no use for it. Otherwise a later ALU
// instruction would write to the zero page by surprise.
TEST(InterpreterTFlag, SetFollowedByAnUnrelatedInstructionClearsT) {
    GuestMachine m;
    put_code(m, {0xF4, 0xEA});  // SET; NOP
    run_one(m);
    run_one(m);
    EXPECT_EQ(m.cpu.p & flag_t, 0);
}

TEST(InterpreterAddressing, IndirectPointerHighByteWrapsInTheZeroPage) {
    GuestMachine m;
    put_code(m, {0xB1, 0xFF});         // LDA ($FF),Y
    m.bus.memory[0x1F00FF] = 0x00;     // low byte at $20FF
    m.bus.memory[0x1F0000] = 0x30;     // high byte at $2000, not $2100
    // A decoy at $2100: a pointer fetch that carried into the next page would read $99 as the high
    // byte and load from $9902.
    m.bus.memory[0x1F0100] = 0x99;
    m.cpu.y = 2;
    m.bus.memory[0x1F1002] = 0x5A;     // $3002: MPR1 covers $2000-$3FFF
    ASSERT_EQ(run_one(m), Exit::executed);
    EXPECT_EQ(m.cpu.a, 0x5A);
}

// TMA combines the registers its mask selects with OR, and TAM copies A into those its mask
// selects. Both refresh the latch when the mask is not zero. With a zero mask TMA reads the latch
// and TAM leaves the registers and the latch as they are.
TEST(InterpreterMapping, TamAndTmaWithTheLatch) {
    GuestMachine m;
    put_code(m, {0x43, 0x03, 0x43, 0x00, 0x53, 0x00, 0xA9, 0x87, 0x53, 0x40});
    ASSERT_EQ(run_one(m), Exit::executed);  // TMA #$03
    EXPECT_EQ(m.cpu.a, 0xFF);               // $FF | $F8
    EXPECT_EQ(m.cpu.mpr_latch, 0xFF);
    // Clearing A proves that the $FF after the next step was loaded again and not left over.
    m.cpu.a = 0;
    ASSERT_EQ(run_one(m), Exit::executed);  // TMA #$00 gives the latch
    EXPECT_EQ(m.cpu.a, 0xFF);
    ASSERT_EQ(run_one(m), Exit::executed);  // TAM #$00 changes nothing
    EXPECT_EQ(m.cpu.mpr[0], 0xFF);
    EXPECT_EQ(m.cpu.mpr_latch, 0xFF);
    run_one(m);                             // LDA #$87
    // Mask bit n selects MPRn, so $40 is bit 6 and reaches mpr[6] alone.
    ASSERT_EQ(run_one(m), Exit::executed);  // TAM #$40
    EXPECT_EQ(m.cpu.mpr[6], 0x87);
    EXPECT_EQ(m.cpu.mpr_latch, 0x87);
}

// SET sets T, but PHP clears it before building the pushed byte, so the stack gets 04 + B (10) =
// 14 and not 34.
TEST(InterpreterStack, PhpPushesBAndPlpClearsIt) {
    GuestMachine m;
    put_code(m, {0xF4, 0x08, 0x28});  // SET; PHP; PLP
    m.cpu.p = 0x04;
    run_one(m);
    run_one(m);
    EXPECT_EQ(m.bus.memory[0x1F01FF], 0x14);  // T cleared, B set
    // Replacing the saved byte with all ones shows which bits PLP drops: only B (10) is missing
    // from the result, EF.
    m.bus.memory[0x1F01FF] = 0xFF;
    run_one(m);
    EXPECT_EQ(m.cpu.p, 0xEF);  // B cleared; PLP keeps the loaded T
}

// BRK is one opcode byte, yet it saves pc + 2, so RTI resumes at $E002 and skips the byte after
// it. The pushed status has B set and T clear: 21 - 20 + 10 = 11. RTI then drops B again and
// restores 01.
TEST(InterpreterBrk, PushesPcPlusTwoAndVectorsThroughFff6) {
    GuestMachine m;
    put_code(m, {0x00});
    // The vector $FFF6/$FFF7 lies in the same bank as the code, at offset 0x1FF6, and is stored
    // low byte first.
    m.bus.memory[0x100000 + 0x1FF6] = 0x00;
    m.bus.memory[0x100000 + 0x1FF7] = 0xE1;
    m.bus.memory[0x100100] = 0x40;  // RTI at $E100
    m.cpu.p = 0x21;                 // T and C
    ASSERT_EQ(run_one(m), Exit::executed);
    EXPECT_EQ(m.cpu.pc, 0xE100);
    EXPECT_EQ(m.cpu.cycles, 8u);
    EXPECT_EQ(m.bus.memory[0x1F01FF], 0xE0);
    EXPECT_EQ(m.bus.memory[0x1F01FE], 0x02);
    EXPECT_EQ(m.bus.memory[0x1F01FD], 0x11);  // T clear, B set
    EXPECT_EQ(m.cpu.p, 0x05);                 // I set, T and D clear
    // The irq counters are for hardware requests, so a BRK must leave them at zero even though it
    // goes through a vector.
    EXPECT_EQ(m.cpu.irq_entries, 0u);
    EXPECT_EQ(m.cpu.irq_vector, 0u);
    ASSERT_EQ(run_one(m), Exit::executed);    // RTI
    EXPECT_EQ(m.cpu.pc, 0xE002);
    EXPECT_EQ(m.cpu.p, 0x01);
    EXPECT_EQ(m.cpu.rti_steps, 1u);
}

// The three cycles are split around the switch: two are charged at the old divisor and one at the
// new. From 3 to 12 that is 2 * 3 + 12 = 18 ticks, and from 12 to 3 it is 2 * 12 + 3 = 27.
// Selecting the speed already in use charges three equal cycles.
TEST(InterpreterSpeed, CslAndCshCostByOldAndNewDivisor) {
    struct Case {
        std::uint8_t opcode;
        std::uint32_t before;
        std::uint32_t after;
        std::uint64_t ticks;
    } cases[] = {{0x54, 3, 12, 18}, {0xD4, 12, 3, 27}, {0x54, 12, 12, 36}, {0xD4, 3, 3, 9}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.opcode);
        GuestMachine m;
        put_code(m, {c.opcode});
        m.cpu.clock_divisor = c.before;
        ASSERT_EQ(run_one(m), Exit::executed);
        EXPECT_EQ(m.cpu.clock_divisor, c.after);
        EXPECT_EQ(m.cpu.ticks, c.ticks);
        EXPECT_EQ(m.cpu.cycles, 3u);
        EXPECT_EQ(m.cpu.interpreter_steps, 1u);
    }
}

TEST(InterpreterUndefined, TheTwentyTwoCodesStopBeforeAnyFetch) {
    const std::uint8_t undefined[] = {0x0B, 0x1B, 0x2B, 0x33, 0x3B, 0x4B, 0x5B, 0x5C, 0x63, 0x6B, 0x7B,
                                      0x8B, 0x9B, 0xAB, 0xBB, 0xCB, 0xDB, 0xDC, 0xE2, 0xEB, 0xFB, 0xFC};
    // The counter is wider than a byte because a std::uint8_t could never reach 256 and the loop
    // would not end.
    for (unsigned code = 0; code < 256; ++code) {
        SCOPED_TRACE(code);
        GuestMachine m;
        // Seven bytes cover the longest form, the block transfers, so operand fetches stay within
        // the bytes written here.
        put_code(m, {static_cast<std::uint8_t>(code), 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
        m.cpu.x = 1;
        m.cpu.mpr[0] = 0xF8;  // operands of zero reach work RAM, not the I/O page
        const Cpu before = m.cpu;
        const bool is_undefined = std::find(std::begin(undefined), std::end(undefined), code) != std::end(undefined);
        if (is_undefined) {
            EXPECT_EQ(run_one(m), Exit::unsupported_instruction);
            // The whole Cpu is compared, so pc, cycles, ticks and the step counters must all be as
            // they were before the refused step.
            EXPECT_EQ(m.cpu, before);
        } else if (code == 0x03 || code == 0x13 || code == 0x23) {
            EXPECT_THROW(run_one(m), Fault);  // ST0-ST2 without a video controller
        } else {
            EXPECT_EQ(run_one(m), Exit::executed);
            EXPECT_GT(m.cpu.cycles, 0u);
        }
    }
}

// The budget is tested only at the start of a step, and reaching it counts as spent: 100 ticks
// stop at a budget of 100 or less. With 101 the NOP starts and adds 2 cycles at divisor 3, ending
// at 106, beyond the budget.
TEST(InterpreterBudget, TicksAtTheBudgetStopBeforeAnythingHappens) {
    GuestMachine m;
    put_code(m, {0xEA});
    m.cpu.ticks = 100;
    Cpu before = m.cpu;
    EXPECT_EQ(interpret_step(m.bus, m.cpu, 100), Exit::budget);
    EXPECT_EQ(interpret_step(m.bus, m.cpu, 0), Exit::budget);
    EXPECT_EQ(m.cpu, before);
    // An instruction started below the budget runs to completion past it.
    EXPECT_EQ(interpret_step(m.bus, m.cpu, 101), Exit::executed);
    EXPECT_EQ(m.cpu.ticks, 106u);
}

TEST(InterpreterBlock, TiiOfLengthZeroMoves65536Bytes) {
    GuestMachine m;
    // TII $4000 -> $6000, length 0: RAM banks 82/83 at $4000-$7FFF wrap the 16-bit addresses.
    put_code(m, {0x73, 0x00, 0x40, 0x00, 0x60, 0x00, 0x00});
    // A 64 KiB run visits each logical address, $0000-$1FFF included, so MPR0 is moved from the
    // I/O bank 0xFF to work RAM. MPR2 to MPR7 all name bank 0x80, which also holds the code.
    m.cpu.mpr = {0xF8, 0xF8, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80};
    for (std::uint32_t i = 0; i < 0x2000; ++i) m.bus.memory[0x1F0000 + i] = 0;
    m.cpu.a = 0x11;
    m.cpu.x = 0x22;
    m.cpu.y = 0x33;
    m.cpu.clock_divisor = 3;
    ASSERT_EQ(run_one(m), Exit::executed);
    // A block transfer costs 17 cycles plus 6 per byte, and a length field of zero counts as 65536
    // bytes, not none.
    EXPECT_EQ(m.cpu.cycles, 17u + 6u * 65536u);
    EXPECT_EQ(m.cpu.block_bytes, 65536u);
    EXPECT_EQ(m.cpu.interpreter_block_steps, 1u);
    EXPECT_EQ(m.cpu.interpreter_steps, 1u);
    EXPECT_EQ(m.cpu.pc, 0xE007);
    // The destination sweeps over the stack bytes where A, X and Y were saved, so their restored
    // values are not checked here. The stack pointer must still come back to its start.
    EXPECT_EQ(m.cpu.sp, 0xFF);
}

// When each data access of a step happens, in processor cycles from the
// step's start, as the bus reports them to a trace.
class AccessTimes : public detail::BusTraceHooks {
public:
    bool step_allowed(const Cpu&) override { return true; }
    // Runs before the step's accesses, so the times in access are offsets from this point and do
    // not depend on the cycles already on the Cpu.
    void step_opened(const Cpu& cpu) override { start = cpu.cycles; }
    void step_finished(const Bus&, const Cpu&, Exit) override {}
    void step_abandoned(const Cpu&) override {}
    // Keeps only direction and time. The function is noexcept, so a failed allocation in the
    // vector would terminate the program instead of reaching the test.
    void access(const Cpu& cpu, BusTraceDirection direction, BusTraceSpace, std::optional<std::uint16_t>,
                std::uint32_t, std::uint8_t) noexcept override {
        times.emplace_back(direction, cpu.cycles - start);
    }
    std::uint64_t start = 0;
    std::vector<std::pair<BusTraceDirection, std::uint64_t>> times;
};

TEST(InterpreterBlock, BytesMoveAfterTheSetupAndBeforeTheRestore) {
    // Devices see a transfer's bytes 14 cycles after it starts and 6 apart;
    // the registers come back from the stack 3 cycles before it ends.
    GuestMachine m;
    put_code(m, {0x73, 0x00, 0x31, 0x00, 0x30, 0x02, 0x00});  // TII $3100 -> $3000, 2 bytes
    // A nonzero start shows that the recorded times are relative to the step.
    m.cpu.cycles = 1000;
    AccessTimes trace;
    detail::attach_bus_trace(&trace, &m.bus, &m.cpu);
    // Uses step with the interpreter policy instead of run_one, so that the hooks see the step
    // open and its accesses.
    const Exit exit = step(m.bus, m.cpu, no_budget, ExecutionPolicy::interpreter);
    // Detaching comes before the assertion because ASSERT_EQ returns from the test on failure,
    // which would leave the bus trace pointing at destroyed locals.
    detail::attach_bus_trace(nullptr, nullptr, nullptr);
    ASSERT_EQ(exit, Exit::executed);
    constexpr auto read = BusTraceDirection::read;
    constexpr auto write = BusTraceDirection::write;
    const std::vector<std::pair<BusTraceDirection, std::uint64_t>> expected = {
        {write, 0},  {write, 0},  {write, 0},   // Y, A and X saved
        {read, 14},  {write, 14},               // the first byte
        {read, 20},  {write, 20},               // the second
        {read, 26},  {read, 26},  {read, 26}};  // X, A and Y restored
    // Ten entries in order: the opcode and operand fetches are not among them. The restore at 26
    // is 3 cycles before the end, since 17 + 2 * 6 = 29.
    EXPECT_EQ(trace.times, expected);
    EXPECT_EQ(m.cpu.cycles, 1000u + 29u);
}

// The source holds 01 02 03 04. TIA writes in turn to $3000 and $3001, so 03 and 04 overwrite 01
// and 02. TAI reads $3100 and $3101 in turn, and TIN writes $3000 four times, leaving 04. The rows
// also pin the order in which the registers are saved, since pulling them leaves the bytes in the
// stack page.
TEST(InterpreterBlock, AlternatingPatterns) {
    struct Case {
        const char* name;
        std::uint8_t opcode;
        std::vector<std::uint8_t> expected;  // destination bytes at $3000.. after moving 4 bytes from $3100
    } cases[] = {
        {"TIA alternates the destination", 0xE3, {0x03, 0x04, 0x00, 0x00}},
        {"TAI alternates the source", 0xF3, {0x01, 0x02, 0x01, 0x02}},
        {"TIN keeps the destination", 0xD3, {0x04, 0x00, 0x00, 0x00}},
        {"TII", 0x73, {0x01, 0x02, 0x03, 0x04}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GuestMachine m;
        put_code(m, {c.opcode, 0x00, 0x31, 0x00, 0x30, 0x04, 0x00});
        for (int i = 0; i < 4; ++i) m.bus.memory[0x1F1100 + i] = static_cast<std::uint8_t>(i + 1);
        m.cpu.a = 0x11;
        m.cpu.x = 0x22;
        m.cpu.y = 0x33;
        ASSERT_EQ(run_one(m), Exit::executed);
        EXPECT_EQ(m.cpu.cycles, 17u + 24u);
        EXPECT_EQ(m.cpu.a, 0x11);
        EXPECT_EQ(m.cpu.x, 0x22);
        EXPECT_EQ(m.cpu.y, 0x33);
        EXPECT_EQ(m.cpu.sp, 0xFF);
        EXPECT_EQ(m.bus.memory[0x1F01FF], 0x33);  // Y pushed first, then A, then X
        EXPECT_EQ(m.bus.memory[0x1F01FE], 0x11);
        EXPECT_EQ(m.bus.memory[0x1F01FD], 0x22);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(m.bus.memory[0x1F1000 + i], c.expected[i]) << i;
    }
    GuestMachine m;  // TDD counts both addresses down
    // The operands name the last byte of each range, $3103 and $3003. Counting down from there
    // produces the same layout as a forward copy.
    put_code(m, {0xC3, 0x03, 0x31, 0x03, 0x30, 0x04, 0x00});
    for (int i = 0; i < 4; ++i) m.bus.memory[0x1F1100 + i] = static_cast<std::uint8_t>(i + 1);
    ASSERT_EQ(run_one(m), Exit::executed);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(m.bus.memory[0x1F1000 + i], i + 1);
}

// Both ports are enabled first, so an ordinary read would reach them and raise their read
// counters. The block transfer must get zero instead and leave both counters at zero.
TEST(InterpreterBlock, SourceOnTimerOrJoypadPortsReadsZeroWithoutTouchingThem) {
    GuestMachine m;
    m.bus.enable_interrupts();
    m.bus.enable_joypad(true, false);
    // Two one-byte TIIs run back to back: the first copies from the timer port at $0C00 to $3000,
    // the second from the joypad port at $1000 to $3001.
    put_code(m, {0x73, 0x00, 0x0C, 0x00, 0x30, 0x01, 0x00, 0x73, 0x00, 0x10, 0x01, 0x30, 0x01, 0x00});
    m.cpu.mpr[0] = 0xFF;
    // Filling the destinations with $AA shows that the zeros found later were written by the
    // transfers.
    m.bus.memory[0x1F1000] = 0xAA;
    m.bus.memory[0x1F1001] = 0xAA;
    ASSERT_EQ(run_one(m), Exit::executed);
    ASSERT_EQ(run_one(m), Exit::executed);
    EXPECT_EQ(m.bus.memory[0x1F1000], 0x00);
    EXPECT_EQ(m.bus.memory[0x1F1001], 0x00);
    EXPECT_EQ(m.bus.interrupts.reads, 0u);
    EXPECT_EQ(m.bus.joypad.reads, 0u);
}

}  // namespace
}  // namespace kov
