// The execution step: policies, interrupt sampling and service, and the
// diagnostics' step scopes and hooks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/observers.hpp"
#include "platform/fault.hpp"
#include "tests/core/support/guest_machine.hpp"

namespace kov {
namespace {

using test::GuestMachine;

constexpr std::uint64_t no_budget = ~std::uint64_t{0};

void put_code(GuestMachine& m, std::initializer_list<std::uint8_t> bytes) {
    std::uint32_t physical = 0x100000;
    for (std::uint8_t b : bytes) m.bus.memory[physical++] = b;
    m.cpu.pc = 0xE000;
}

void set_vector(GuestMachine& m, std::uint16_t vector, std::uint16_t target) {
    m.bus.memory[0x100000 + (vector & 0x1FFF)] = static_cast<std::uint8_t>(target & 0xFF);
    m.bus.memory[0x100000 + ((vector + 1) & 0x1FFF)] = static_cast<std::uint8_t>(target >> 8);
}

TEST(StepPolicy, GuardMissesAndTheInterpreter) {
    {
        GuestMachine m;
        put_code(m, {0xEA});
        Cpu expected = m.cpu;
        expected.guard_misses = 1;
        EXPECT_EQ(step(m.bus, m.cpu, no_budget, ExecutionPolicy::native), Exit::guard_miss);
        EXPECT_EQ(m.cpu, expected);
        EXPECT_EQ(step(m.bus, m.cpu, no_budget, false), Exit::guard_miss);
    }
    {
        GuestMachine m;
        put_code(m, {0x33});
        Cpu expected = m.cpu;
        expected.guard_misses = 1;
        EXPECT_EQ(step(m.bus, m.cpu, no_budget, ExecutionPolicy::hybrid), Exit::unsupported_instruction);
        EXPECT_EQ(m.cpu, expected);
    }
    {
        GuestMachine m;
        put_code(m, {0xEA, 0x33});
        EXPECT_EQ(step(m.bus, m.cpu, no_budget, true), Exit::executed);
        EXPECT_EQ(m.cpu.guard_misses, 1u);
        EXPECT_EQ(m.cpu.interpreter_steps, 1u);
        EXPECT_EQ(step(m.bus, m.cpu, no_budget, ExecutionPolicy::interpreter), Exit::unsupported_instruction);
        EXPECT_EQ(m.cpu.guard_misses, 1u);
    }
    {
        GuestMachine m;
        put_code(m, {0xEA});
        for (auto policy : {ExecutionPolicy::native, ExecutionPolicy::hybrid, ExecutionPolicy::interpreter}) {
            EXPECT_EQ(step(m.bus, m.cpu, 0, policy), Exit::budget);
        }
        EXPECT_EQ(m.cpu.guard_misses, 0u);
        EXPECT_THROW(step(m.bus, m.cpu, no_budget, static_cast<ExecutionPolicy>(3)), Fault);
    }
}

TEST(StepNames, ExitAndPolicyNames) {
    EXPECT_STREQ(exit_name(Exit::executed), "executed");
    EXPECT_STREQ(exit_name(Exit::guard_miss), "guard_miss");
    EXPECT_STREQ(exit_name(Exit::unsupported_instruction), "unsupported_instruction");
    EXPECT_STREQ(exit_name(Exit::budget), "budget");
    EXPECT_STREQ(exit_name(static_cast<Exit>(4)), "invalid");
    EXPECT_STREQ(policy_name(ExecutionPolicy::hybrid), "hybrid");
}

// A machine with the interrupt controller attached and a request that the
// test raises by hand through `external`.
struct InterruptMachine : GuestMachine {
    InterruptMachine() {
        bus.enable_interrupts();
        set_vector(*this, timer_vector, 0xE100);
        set_vector(*this, irq1_vector, 0xE200);
        set_vector(*this, irq2_vector, 0xE300);
        cpu.clock_divisor = 3;
    }
};

TEST(StepInterrupts, CliTakesThePendingRequestOneInstructionLater) {
    InterruptMachine m;
    put_code(m, {0x58, 0xEA, 0xEA});  // CLI; NOP; NOP
    m.bus.interrupts.external = 0x04;
    ASSERT_EQ(step(m.bus, m.cpu, no_budget, ExecutionPolicy::interpreter), Exit::executed);
    EXPECT_EQ(m.cpu.pc, 0xE001);  // CLI's own retire used the sample taken while I was set
    ASSERT_EQ(step(m.bus, m.cpu, no_budget, ExecutionPolicy::interpreter), Exit::executed);
    EXPECT_EQ(m.cpu.pc, 0xE100);
    EXPECT_EQ(m.cpu.irq_vector, timer_vector);
    EXPECT_EQ(m.cpu.irq_entries, 1u);
    EXPECT_EQ(m.bus.interrupts.serviced, 1u);
    EXPECT_EQ(m.cpu.interpreter_steps, 2u);
    EXPECT_EQ(m.cpu.cycles, 2u + 2u + 8u);
    EXPECT_EQ(m.cpu.ticks, 12u * 3);
    EXPECT_EQ(m.bus.memory[0x1F01FF], 0xE0);  // return address $E002
    EXPECT_EQ(m.bus.memory[0x1F01FE], 0x02);
    EXPECT_EQ(m.bus.memory[0x1F01FD], 0x00);  // P with B clear (I was clear)
    EXPECT_EQ(m.cpu.p & flag_i, flag_i);
}

TEST(StepInterrupts, PriorityMaskAndSei) {
    struct Case {
        const char* name;
        std::uint8_t external;
        std::uint8_t mask;
        std::uint16_t expected_pc;
    } cases[] = {
        {"all three: timer first", 0x07, 0x00, 0xE100},
        {"VDC before CD", 0x03, 0x00, 0xE200},
        {"CD alone", 0x01, 0x00, 0xE300},
        {"timer masked", 0x04, 0x04, 0xE001},
        {"timer masked, CD taken", 0x05, 0x04, 0xE300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InterruptMachine m;
        put_code(m, {0xEA});
        m.cpu.p = 0x00;
        m.bus.interrupts.external = c.external;
        m.bus.interrupts.mask = c.mask;
        ASSERT_EQ(step(m.bus, m.cpu, no_budget, ExecutionPolicy::interpreter), Exit::executed);
        EXPECT_EQ(m.cpu.pc, c.expected_pc);
    }
    InterruptMachine m;
    put_code(m, {0x78});  // SEI with a request pending: taken right after
    m.cpu.p = 0x00;
    m.bus.interrupts.external = 0x02;
    ASSERT_EQ(step(m.bus, m.cpu, no_budget, ExecutionPolicy::interpreter), Exit::executed);
    EXPECT_EQ(m.cpu.pc, 0xE200);
    EXPECT_EQ(m.bus.memory[0x1F01FD], 0x04);  // the pushed P has I set
}

TEST(StepInterrupts, MaskedByTheIFlagNothingIsSampled) {
    InterruptMachine m;
    put_code(m, {0xEA, 0xEA});
    m.bus.interrupts.external = 0x07;
    step(m.bus, m.cpu, no_budget, ExecutionPolicy::interpreter);
    EXPECT_EQ(m.cpu.irq_sampled, 0);
    EXPECT_EQ(m.cpu.pc, 0xE001);
}

TEST(StepInterrupts, WithoutTheControllerAnUnmaskedVideoRequestFaultsBeforeTheFetch) {
    GuestMachine m;
    put_code(m, {0xEA});
    m.cpu.p = 0x00;
    m.bus.vdc.raster_enabled = true;
    m.bus.vdc.irq1 = true;
    try {
        step(m.bus, m.cpu, no_budget, ExecutionPolicy::interpreter);
        FAIL() << "no fault";
    } catch (const Fault& fault) {
        EXPECT_STREQ(fault.what(), "unmasked IRQ1 delivery is not implemented");
    }
    EXPECT_EQ(m.cpu.pc, 0xE000);
}

TEST(StepClock, ClockCpuChecksItsArithmetic) {
    GuestMachine m;
    m.cpu.clock_divisor = 0;
    EXPECT_THROW(m.bus.clock_cpu(m.cpu, 0), Fault);
    m.cpu.clock_divisor = 3;
    m.cpu.ticks = ~std::uint64_t{0} - 2;
    EXPECT_THROW(m.bus.clock_cpu(m.cpu, 1), Fault);
    m.cpu.ticks = 0;
    m.cpu.cycles = ~std::uint64_t{0};
    EXPECT_THROW(m.bus.clock_cpu(m.cpu, 1), Fault);
}

// Records what the hooks report, in order.
struct Recorder : detail::DiscOriginHooks, detail::BusTraceHooks {
    std::vector<std::string> events;
    void read(std::uint32_t physical, std::uint8_t value, std::optional<std::uint64_t>) override {
        events.push_back("origin read " + std::to_string(physical) + "=" + std::to_string(value) +
                         (DiscOriginHooks::fetch_depth ? " (fetch)" : ""));
    }
    void write(std::uint32_t physical, std::uint8_t value) override {
        events.push_back("origin write " + std::to_string(physical) + "=" + std::to_string(value));
    }
    void invalidate(std::uint32_t, std::uint64_t) override { events.push_back("invalidate"); }
    void step_opened() override { events.push_back("origin open"); }
    void step_finished(Exit exit) override { events.push_back(std::string("origin finish ") + exit_name(exit)); }
    void step_abandoned() override { events.push_back("origin abandon"); }
    bool step_allowed(const Cpu&) override { return true; }
    void step_opened(const Cpu&) override { events.push_back("trace open"); }
    void step_finished(const Bus&, const Cpu&, Exit exit) override {
        events.push_back(std::string("trace finish ") + exit_name(exit));
    }
    void step_abandoned(const Cpu&) override { events.push_back("trace abandon"); }
    void access(const Cpu&, BusTraceDirection direction, BusTraceSpace, std::optional<std::uint16_t> logical,
                std::uint32_t physical, std::uint8_t value) noexcept override {
        events.push_back(std::string("trace ") + (direction == BusTraceDirection::read ? "read " : "write ") +
                         std::to_string(logical.value_or(0)) + "@" + std::to_string(physical) + "=" +
                         std::to_string(value));
    }
};

struct Attached {
    Attached(Recorder& r, const Bus& bus, const Cpu& cpu) {
        detail::attach_disc_origin(&r, &bus, &cpu);
        detail::attach_bus_trace(&r, &bus, &cpu);
    }
    ~Attached() {
        detail::attach_disc_origin(nullptr, nullptr, nullptr);
        detail::attach_bus_trace(nullptr, nullptr, nullptr);
    }
};

TEST(StepObservers, ScopesWrapTheStepAndFetchesAreHiddenFromTheTrace) {
    GuestMachine m;
    put_code(m, {0x85, 0x10});  // STA $10
    m.cpu.a = 0x2A;
    Recorder r;
    Attached attached(r, m.bus, m.cpu);
    ASSERT_EQ(step(m.bus, m.cpu, no_budget, ExecutionPolicy::interpreter), Exit::executed);
    const std::vector<std::string> expected = {
        "origin open",
        "trace open",
        "origin read 1048576=133 (fetch)",
        "origin read 1048577=16 (fetch)",
        "origin write 2031632=42",
        "trace write 8208@2031632=42",
        "trace finish executed",
        "origin finish executed",
    };
    EXPECT_EQ(r.events, expected);
}

TEST(StepObservers, AFaultAbandonsBothScopesTraceFirst) {
    GuestMachine m;
    put_code(m, {0x8D, 0x00, 0x40});  // STA $4000 into an unmapped bank
    m.cpu.mpr[2] = 0x10;
    Recorder r;
    Attached attached(r, m.bus, m.cpu);
    EXPECT_THROW(step(m.bus, m.cpu, no_budget, ExecutionPolicy::interpreter), Fault);
    ASSERT_GE(r.events.size(), 2u);
    EXPECT_EQ(r.events[r.events.size() - 2], "trace abandon");
    EXPECT_EQ(r.events.back(), "origin abandon");
}

TEST(StepObservers, AnotherMachineOnTheSameThreadIsNotObserved) {
    GuestMachine observed;
    GuestMachine other;
    put_code(other, {0xEA});
    Recorder r;
    Attached attached(r, observed.bus, observed.cpu);
    step(other.bus, other.cpu, no_budget, ExecutionPolicy::interpreter);
    EXPECT_TRUE(r.events.empty());
}

}  // namespace
}  // namespace kov
