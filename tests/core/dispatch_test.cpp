// Translated code against the interpreter. This test links the fixture
// module, translated during the build from code captures of the jit_*
// guest programs (run with the interrupt controller attached): every
// instruction those programs retire has a page block.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/batch_step.hpp"
#include "core/bus.hpp"
#include "core/generated/generated_step.hpp"
#include "core/observers.hpp"
#include "core/step.hpp"
#include "platform/fault.hpp"
#include "tests/core/support/guest_machine.hpp"
#include "tests/support/machine_state.hpp"

namespace kov {
namespace {

using test::GuestMachine;

// The machine the fixture's programs were captured on.
struct FixtureMachine : GuestMachine {
    explicit FixtureMachine(const char* program) : GuestMachine(program) { bus.enable_interrupts(); }
};

constexpr std::uint64_t no_budget = ~std::uint64_t{0};

// Records every data access the bus reports to a trace, in order.
class AccessLog : public detail::BusTraceHooks {
public:
    using Access = std::tuple<BusTraceDirection, BusTraceSpace, std::optional<std::uint16_t>, std::uint32_t, std::uint8_t>;
    bool step_allowed(const Cpu&) override { return true; }
    void step_opened(const Cpu&) override {}
    void step_finished(const Bus&, const Cpu&, Exit) override {}
    void step_abandoned(const Cpu&) override {}
    void access(const Cpu&, BusTraceDirection direction, BusTraceSpace space, std::optional<std::uint16_t> logical,
                std::uint32_t physical, std::uint8_t value) noexcept override {
        accesses.emplace_back(direction, space, logical, physical, value);
    }
    std::vector<Access> accesses;
};

Exit traced_step(GuestMachine& m, AccessLog& log, ExecutionPolicy policy) {
    detail::attach_bus_trace(&log, &m.bus, &m.cpu);
    struct Detach {
        ~Detach() { detail::attach_bus_trace(nullptr, nullptr, nullptr); }
    } detach;
    log.accesses.clear();
    return step(m.bus, m.cpu, no_budget, policy);
}

// The processor record without the counters that tell the tiers apart.
Cpu tier_neutral(Cpu cpu) {
    cpu.native_steps = 0;
    cpu.interpreter_steps = 0;
    cpu.guard_misses = 0;
    cpu.native_block_steps = 0;
    cpu.interpreter_block_steps = 0;
    return cpu;
}

// The whole machine and the processor, all but the counters that tell the
// tiers apart. Physical memory, compared after every step, would take most
// of the run: `every_block` false passes over it (and any other block of
// more than 64 KiB) for a run to compare them now and then.
::testing::AssertionResult same_machine(const GuestMachine& a, const GuestMachine& b, bool every_block = true) {
    test::DifferenceOptions options;
    if (!every_block) options.largest_block_bytes = 64 * 1024;
    std::string difference = test::first_difference(tier_neutral(a.cpu), tier_neutral(b.cpu), "cpu");
    if (difference.empty()) difference = test::first_difference(a.bus, b.bus, "bus", options);
    if (difference.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << difference;
}

class DispatchDifferential : public ::testing::TestWithParam<const char*> {};

TEST_P(DispatchDifferential, NativeAndInterpretedRunsStayEqualStepByStep) {
    GuestMachine native(GetParam());
    GuestMachine interpreted(GetParam());
    AccessLog native_log;
    AccessLog interpreted_log;
    std::uint64_t steps = 0;
    for (;; ++steps) {
        ASSERT_LT(steps, 1'000'000u);
        const Exit n = traced_step(native, native_log, ExecutionPolicy::native);
        const Exit i = traced_step(interpreted, interpreted_log, ExecutionPolicy::interpreter);
        if (i == Exit::unsupported_instruction) {
            // The program's end marker was never retired, so never captured.
            EXPECT_EQ(n, Exit::guard_miss);
            break;
        }
        ASSERT_EQ(n, Exit::executed) << "step " << steps << " pc " << std::hex << native.cpu.pc;
        ASSERT_EQ(i, Exit::executed);
        ASSERT_TRUE(same_machine(native, interpreted, steps % 64 == 0)) << "after step " << steps;
        ASSERT_EQ(native_log.accesses, interpreted_log.accesses) << "after step " << steps;
    }
    EXPECT_TRUE(same_machine(native, interpreted));
    EXPECT_GT(steps, 20u);
    EXPECT_EQ(native.cpu.native_steps, steps);
    EXPECT_EQ(native.cpu.interpreter_steps, 0u);
    EXPECT_EQ(native.cpu.guard_misses, 1u);  // the end marker only
    EXPECT_EQ(native.cpu.native_block_steps, interpreted.cpu.interpreter_block_steps);
    EXPECT_EQ(interpreted.cpu.interpreter_steps, steps);
}

// The run loop takes translated code in batches when nothing watches the
// steps: a batch of any length leaves exactly the machine, counters
// included, that as many single steps leave, under both policies that run
// translated code.
// Straight-line runs included: batches of 1 to 97 steps end runs at every
// point, and the stop ticks fall inside them.
class DispatchBatches : public ::testing::TestWithParam<const char*> {};

TEST_P(DispatchBatches, BatchesEqualSingleSteps) {
    for (const ExecutionPolicy policy : {ExecutionPolicy::native, ExecutionPolicy::hybrid}) {
        SCOPED_TRACE(policy == ExecutionPolicy::native ? "native" : "hybrid");
        FixtureMachine batched(GetParam());
        FixtureMachine single(GetParam());
        std::uint64_t batched_steps = 0;
        std::uint64_t single_steps = 0;
        Exit outcome = Exit::executed;
        for (std::uint64_t batch = 0; outcome == Exit::executed; ++batch) {
            ASSERT_LT(batch, 100'000u);
            ASSERT_TRUE(batch_allowed(batched.bus, batched.cpu));
            BatchLimits limits;
            limits.budget = no_budget;
            // Batches of 1 to 97 steps, and a stop tick now and then.
            limits.max_steps = batched_steps + 1 + (batch * 37) % 97;
            limits.stop_tick = batch % 5 == 0 ? batched.cpu.ticks + 1 + (batch * 53) % 400 : no_budget;
            outcome = run_batch(batched.bus, batched.cpu, policy, limits, batched_steps);
            Exit last = Exit::executed;
            while (single_steps < batched_steps) {
                ASSERT_EQ(last, Exit::executed) << "step " << single_steps;
                // No step starts at or past the stop tick.
                ASSERT_LT(single.cpu.ticks, limits.stop_tick) << "step " << single_steps;
                last = step(single.bus, single.cpu, no_budget, policy);
                ++single_steps;
            }
            ASSERT_EQ(outcome, last) << "batch " << batch;
            // The batch ended only where the run loop acts.
            ASSERT_TRUE(outcome != Exit::executed || batched_steps == limits.max_steps ||
                        batched.cpu.ticks >= limits.stop_tick)
                << "batch " << batch;
            ASSERT_EQ(test::first_difference(single.cpu, batched.cpu, "cpu"), "") << "batch " << batch;
            ASSERT_EQ(test::first_difference(single.bus, batched.bus, "bus", {.largest_block_bytes = 64 * 1024}), "")
                << "batch " << batch;
        }
        EXPECT_EQ(test::first_difference(single.bus, batched.bus, "bus"), "");
        EXPECT_GT(batched.cpu.native_steps, 20u);
        if (policy == ExecutionPolicy::native) {
            EXPECT_EQ(outcome, Exit::guard_miss);  // the end marker, or a rewritten instruction
        } else {
            EXPECT_EQ(outcome, Exit::unsupported_instruction);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(FixturePrograms, DispatchDifferential, ::testing::Values("jit_mix", "jit_blocks", "jit_bench"));
INSTANTIATE_TEST_SUITE_P(FixturePrograms, DispatchBatches,
                         ::testing::Values("jit_mix", "jit_blocks", "jit_bench", "jit_irq"));

// jit_irq in one long batch under the hybrid policy: its work loop runs amid
// timer interrupts, and its patch loop stores into the operand of a load in
// the same straight-line run. The load was translated with operand 0 (the
// first of two equally frequent observations), so on the four passes that
// store 1 it must miss its guard and run interpreted, even when the run
// holding it was entered before the store.
TEST(DispatchRuns, StoresAheadAndInterruptsEndRunsWhereSingleStepsWould) {
    FixtureMachine batched("jit_irq");
    FixtureMachine single("jit_irq");
    BatchLimits limits;
    limits.budget = no_budget;
    limits.stop_tick = no_budget;
    limits.max_steps = no_budget;
    std::uint64_t steps = 0;
    Exit outcome = Exit::executed;
    for (int batch = 0; batch < 1000 && outcome == Exit::executed; ++batch) {
        outcome = run_batch(batched.bus, batched.cpu, ExecutionPolicy::hybrid, limits, steps);
    }
    ASSERT_EQ(outcome, Exit::unsupported_instruction);
    ASSERT_EQ(single.run(1'000'000, ExecutionPolicy::hybrid), Exit::unsupported_instruction);
    for (const GuestMachine* m : {static_cast<const GuestMachine*>(&batched), static_cast<const GuestMachine*>(&single)}) {
        for (std::uint8_t y = 1; y <= 8; ++y) EXPECT_EQ(m->zp(0x40 + y), y & 1) << "y " << int{y};
        EXPECT_GE(m->zp(0x00), 12);
        EXPECT_EQ(m->cpu.irq_entries, m->zp(0x00));
        EXPECT_EQ(m->cpu.guard_misses, 5u);  // the four rewritten loads and the end marker
        EXPECT_EQ(m->cpu.interpreter_steps, 4u);
    }
    EXPECT_EQ(test::first_difference(single.cpu, batched.cpu, "cpu"), "");
    EXPECT_EQ(test::first_difference(single.bus, batched.bus, "bus"), "");
}

// Steps under the interpreter until `pc` has the given opcode (the count-th
// time), so a test can look at one instruction natively.
void run_to_opcode(GuestMachine& m, std::uint8_t opcode, int count = 1) {
    for (int i = 0; i < 100000; ++i) {
        const std::uint32_t seen = m.bus.peek(physical_address(m.cpu.mpr[m.cpu.pc >> 13], m.cpu.pc));
        if (seen == (0x100u | opcode) && --count == 0) return;
        ASSERT_EQ(step(m.bus, m.cpu, no_budget, ExecutionPolicy::interpreter), Exit::executed);
    }
    FAIL() << "opcode never reached";
}

std::uint32_t physical_of(const GuestMachine& m, std::uint16_t logical) {
    return physical_address(m.cpu.mpr[logical >> 13], logical);
}

struct EdgeCase {
    const char* name;
    std::function<void()> check;
};

TEST(DispatchEdgeCases, GuardsMappingsAndTheProtocol) {
    const EdgeCase cases[] = {
        {"a tick count at the budget ends in budget even with a block",
         [] {
             GuestMachine m("jit_mix");
             m.cpu.ticks = 500;
             const Cpu before = m.cpu;
             EXPECT_EQ(generated_step(m.bus, m.cpu, 500), Exit::budget);
             EXPECT_EQ(m.cpu, before);
         }},
        {"a changed RAM byte misses the guard, hybrid interprets it, restoring it passes again",
         [] {
             GuestMachine m("jit_mix");
             ASSERT_EQ(step(m.bus, m.cpu, no_budget, ExecutionPolicy::native), Exit::executed);  // CSH
             const std::uint32_t operand = physical_of(m, static_cast<std::uint16_t>(m.cpu.pc + 1));  // LDX #$FF
             m.bus.memory[operand] = 0xFE;
             Cpu before = m.cpu;
             EXPECT_EQ(step(m.bus, m.cpu, no_budget, ExecutionPolicy::native), Exit::guard_miss);
             ++before.guard_misses;
             EXPECT_EQ(m.cpu, before);
             EXPECT_EQ(step(m.bus, m.cpu, no_budget, ExecutionPolicy::hybrid), Exit::executed);
             EXPECT_EQ(m.cpu.x, 0xFE);
             EXPECT_EQ(m.cpu.interpreter_steps, 1u);
             EXPECT_EQ(m.cpu.guard_misses, 2u);
             m.bus.memory[operand] = 0xFF;
             m.cpu.pc = before.pc;
             EXPECT_EQ(step(m.bus, m.cpu, no_budget, ExecutionPolicy::native), Exit::executed);
             EXPECT_EQ(m.cpu.x, 0xFF);
             EXPECT_EQ(m.cpu.native_steps, 2u);
         }},
        {"the same bytes under another bank miss: the key is not in the module",
         [] {
             GuestMachine m("jit_mix");
             std::memcpy(&m.bus.memory[0x102000], &m.bus.memory[0x100000], bank_bytes);
             m.cpu.mpr[7] = 0x81;
             const Cpu before = m.cpu;
             EXPECT_EQ(generated_step(m.bus, m.cpu, no_budget), Exit::guard_miss);
             EXPECT_EQ(m.cpu, before);
         }},
        {"bytes in a bank that is not RAM or ROM never pass",
         [] {
             GuestMachine m("jit_mix");
             m.bus.map_banks(0x80, 0x80, BankKind::bram);
             EXPECT_EQ(generated_step(m.bus, m.cpu, no_budget), Exit::guard_miss);
         }},
        {"a program counter on an operand byte misses",
         [] {
             GuestMachine m("jit_mix");
             m.cpu.pc = static_cast<std::uint16_t>(m.cpu.pc + 2);  // inside LDX #$FF after CSH
             const Cpu before = m.cpu;
             EXPECT_EQ(generated_step(m.bus, m.cpu, no_budget), Exit::guard_miss);
             EXPECT_EQ(m.cpu, before);
         }},
        {"an instruction crossing a page is guarded up to its last byte",
         [] {
             GuestMachine m("jit_mix");
             while (m.cpu.pc != 0xE1FE) {
                 ASSERT_EQ(step(m.bus, m.cpu, no_budget, ExecutionPolicy::interpreter), Exit::executed);
             }
             const std::uint32_t last = physical_of(m, 0xE200);
             m.bus.memory[last] ^= 0x01;
             EXPECT_EQ(generated_step(m.bus, m.cpu, no_budget), Exit::guard_miss);
             m.bus.memory[last] ^= 0x01;
             EXPECT_EQ(generated_step(m.bus, m.cpu, no_budget), Exit::executed);
             EXPECT_EQ(m.cpu.pc, 0xE201);
         }},
        {"TAM changes the key that the next call looks up",
         [] {
             GuestMachine m("jit_mix");
             run_to_opcode(m, 0x53, 1);  // TAM #$04 with A = $F8
             const std::uint64_t old_key = mapping_key(m.cpu);
             ASSERT_EQ(step(m.bus, m.cpu, no_budget, ExecutionPolicy::native), Exit::executed);
             EXPECT_EQ(m.cpu.mpr[2], 0xF8);
             EXPECT_NE(mapping_key(m.cpu), old_key);
             EXPECT_EQ(m.cpu.pc >> 8, 0xE0);  // the same page, another block
             EXPECT_EQ(step(m.bus, m.cpu, no_budget, ExecutionPolicy::native), Exit::executed);
             EXPECT_EQ(m.cpu.guard_misses, 0u);
         }},
        {"CSL and CSH retire through the speed change and count as native steps",
         [] {
             GuestMachine m("jit_mix");
             run_to_opcode(m, 0x54);  // CSL, in fast mode
             Cpu before = m.cpu;
             ASSERT_EQ(step(m.bus, m.cpu, no_budget, ExecutionPolicy::native), Exit::executed);
             EXPECT_EQ(m.cpu.clock_divisor, 12u);
             EXPECT_EQ(m.cpu.cycles - before.cycles, 3u);
             EXPECT_EQ(m.cpu.ticks - before.ticks, 18u);
             EXPECT_EQ(m.cpu.native_steps, 1u);
             ASSERT_EQ(step(m.bus, m.cpu, no_budget, ExecutionPolicy::native), Exit::executed);  // NOP
             before = m.cpu;
             ASSERT_EQ(step(m.bus, m.cpu, no_budget, ExecutionPolicy::native), Exit::executed);  // CSH
             EXPECT_EQ(m.cpu.clock_divisor, 3u);
             EXPECT_EQ(m.cpu.ticks - before.ticks, 27u);
             EXPECT_EQ(m.cpu.native_steps, 3u);
         }},
        {"an interrupt pending at RTI is taken in its retire, after pc and p are restored",
         [] {
             GuestMachine native("jit_mix");
             GuestMachine interpreted("jit_mix");
             for (GuestMachine* m : {&native, &interpreted}) {
                 m->bus.enable_interrupts();
                 run_to_opcode(*m, 0x40, 2);  // past the BRK handler's RTI
                 m->cpu.p &= static_cast<std::uint8_t>(~flag_i);
                 m->bus.interrupts.external = irq_timer_bit;
             }
             const std::uint16_t resume = static_cast<std::uint16_t>(native.cpu.pc + 1);
             ASSERT_EQ(step(native.bus, native.cpu, no_budget, ExecutionPolicy::native), Exit::executed);
             ASSERT_EQ(step(interpreted.bus, interpreted.cpu, no_budget, ExecutionPolicy::interpreter), Exit::executed);
             EXPECT_TRUE(same_machine(native, interpreted));
             EXPECT_EQ(native.cpu.irq_entries, 1u);
             EXPECT_EQ(native.cpu.irq_vector, timer_vector);
             EXPECT_EQ(native.cpu.rti_steps, 2u);  // the BRK handler's and this one
             EXPECT_EQ(native.cpu.native_steps, 1u);
             // The entry pushed the address RTI restored.
             const std::uint8_t high = native.ram(static_cast<std::uint16_t>(0x2100 | (native.cpu.sp + 3)));
             const std::uint8_t low = native.ram(static_cast<std::uint16_t>(0x2100 | (native.cpu.sp + 2)));
             EXPECT_EQ(low | (high << 8), resume);
         }},
        {"a block transfer runs any member of its operand set and misses outside it",
         [] {
             GuestMachine m("jit_blocks");
             run_to_opcode(m, 0x73);  // TII $2300,$2400,$0010
             const std::uint16_t at = m.cpu.pc;
             const std::uint32_t length_low = physical_of(m, static_cast<std::uint16_t>(at + 5));
             const std::uint32_t source_low = physical_of(m, static_cast<std::uint16_t>(at + 1));
             m.bus.memory[length_low] = 0x12;  // not captured
             EXPECT_EQ(generated_step(m.bus, m.cpu, no_budget), Exit::guard_miss);
             m.bus.memory[length_low] = 0x11;  // the second pass's tuple: $2310, $2400, $0011
             m.bus.memory[source_low] = 0x10;
             ASSERT_EQ(generated_step(m.bus, m.cpu, no_budget), Exit::executed);
             EXPECT_EQ(m.cpu.native_block_steps, 1u);
             EXPECT_EQ(m.cpu.block_bytes, 0x11u);
             EXPECT_EQ(m.ram(0x2400), 0x10);  // the fill pattern: $2300 + i holds i
             EXPECT_EQ(m.ram(0x2410), 0x20);
             EXPECT_EQ(m.cpu.pc, at + 7);
         }},
        {"a fault inside a block transfer's store keeps the earlier pushes",
         [] {
             GuestMachine m("jit_blocks");
             run_to_opcode(m, 0xF3);  // TAI into bank 81
             m.bus.map_banks(0x81, 0x81, BankKind::unmapped);
             const Cpu before = m.cpu;
             EXPECT_THROW(step(m.bus, m.cpu, no_budget, ExecutionPolicy::native), Fault);
             EXPECT_EQ(m.cpu.sp, static_cast<std::uint8_t>(before.sp - 3));
             EXPECT_EQ(m.ram(static_cast<std::uint16_t>(0x2100 | before.sp)), before.y);
             EXPECT_EQ(m.ram(static_cast<std::uint16_t>(0x2100 | (before.sp - 1))), before.a);
             EXPECT_EQ(m.ram(static_cast<std::uint16_t>(0x2100 | (before.sp - 2))), before.x);
             EXPECT_EQ(m.cpu.native_steps, 0u);
             EXPECT_EQ(m.cpu.guard_misses, 0u);
         }},
    };
    for (const EdgeCase& c : cases) {
        SCOPED_TRACE(c.name);
        c.check();
    }
}

}  // namespace
}  // namespace kov
