// The HuC6280 processor record and the outcome and policy of one execution
// step. The record is plain data: the run loop, checkpoints, the development
// server and the bus trace copy it by value.
#pragma once

#include <array>
#include <cstdint>

#include "core/opcode_table.hpp"
#include "platform/field_walk.hpp"

namespace kov {

// Status bits.
inline constexpr std::uint8_t flag_n = 0x80;
inline constexpr std::uint8_t flag_v = 0x40;
inline constexpr std::uint8_t flag_t = 0x20;
inline constexpr std::uint8_t flag_b = 0x10;
inline constexpr std::uint8_t flag_d = 0x08;
inline constexpr std::uint8_t flag_i = 0x04;
inline constexpr std::uint8_t flag_z = 0x02;
inline constexpr std::uint8_t flag_c = 0x01;

// Master-clock ticks per processor cycle in the two speed modes.
inline constexpr std::uint32_t slow_clock_divisor = 12;
inline constexpr std::uint32_t fast_clock_divisor = 3;

struct Cpu {
    std::uint8_t a = 0;
    std::uint8_t x = 0;
    std::uint8_t y = 0;
    std::uint8_t sp = 0xFF;  // the stack is logical $2100-$21FF
    std::uint8_t p = flag_i;
    std::uint16_t pc = 0;
    // MPR0 first; logical address L reaches the bank in entry L >> 13.
    std::array<std::uint8_t, 8> mpr{0xFF, 0xF8, 0x80, 0x81, 0x82, 0x83, 0x84, 0x00};
    std::uint8_t mpr_latch = 0;
    std::uint64_t ticks = 0;
    std::uint64_t cycles = 0;
    std::uint64_t native_steps = 0;
    std::uint64_t interpreter_steps = 0;
    std::uint64_t guard_misses = 0;
    std::uint64_t vdc_wait_ticks = 0;
    std::uint64_t native_block_steps = 0;
    std::uint64_t interpreter_block_steps = 0;
    std::uint64_t block_bytes = 0;
    std::uint32_t clock_divisor = fast_clock_divisor;
    // Bit 0 IRQ2 (CD), bit 1 IRQ1 (VDC), bit 2 timer.
    std::uint8_t irq_sampled = 0;
    std::uint16_t irq_vector = 0;
    std::uint64_t irq_entries = 0;
    std::uint64_t rti_steps = 0;

    template <typename F, typename... R>
    static constexpr void walk(F&& f, R&... r) {
        f("a", r.a...);
        f("x", r.x...);
        f("y", r.y...);
        f("sp", r.sp...);
        f("p", r.p...);
        f("pc", r.pc...);
        f("mpr", r.mpr...);
        f("mpr_latch", r.mpr_latch...);
        f("ticks", r.ticks...);
        f("cycles", r.cycles...);
        f("native_steps", r.native_steps...);
        f("interpreter_steps", r.interpreter_steps...);
        f("guard_misses", r.guard_misses...);
        f("vdc_wait_ticks", r.vdc_wait_ticks...);
        f("native_block_steps", r.native_block_steps...);
        f("interpreter_block_steps", r.interpreter_block_steps...);
        f("block_bytes", r.block_bytes...);
        f("clock_divisor", r.clock_divisor...);
        f("irq_sampled", r.irq_sampled...);
        f("irq_vector", r.irq_vector...);
        f("irq_entries", r.irq_entries...);
        f("rti_steps", r.rti_steps...);
    }
    template <typename F> void visit(F&& f) { walk(f, *this); }
    template <typename F> void visit(F&& f) const { walk(f, *this); }
    bool operator==(const Cpu& other) const { return same_state(*this, other); }
};

// Interrupt vectors, highest priority first.
inline constexpr std::uint16_t timer_vector = 0xFFFA;
inline constexpr std::uint16_t irq1_vector = 0xFFF8;
inline constexpr std::uint16_t irq2_vector = 0xFFF6;  // also BRK

enum class Exit : std::uint32_t {
    executed = 0,
    guard_miss = 1,
    unsupported_instruction = 2,
    budget = 3,
};

const char* exit_name(Exit exit);

enum class ExecutionPolicy : std::uint32_t {
    native = 0,
    hybrid = 1,
    interpreter = 2,
};

const char* policy_name(ExecutionPolicy policy);

// What retiring an instruction of `cycles` cycles does to the processor's
// clocks and step counters, the same on every path that runs instructions.
[[gnu::always_inline]] inline void count_retired(Cpu& cpu, std::uint32_t cycles, bool native) {
    cpu.cycles += cycles;
    cpu.ticks += std::uint64_t{cycles} * cpu.clock_divisor;
    if (native) {
        ++cpu.native_steps;
    } else {
        ++cpu.interpreter_steps;
    }
}

// What spending `cycles` inside an instruction does to the processor's
// clocks: both move, or, where either would pass 2^64 or the divisor is 0,
// neither does and the answer is false.
[[nodiscard]] inline bool count_clocked(Cpu& cpu, std::uint32_t cycles) {
    const std::uint64_t ticks = std::uint64_t{cycles} * cpu.clock_divisor;
    if (cpu.clock_divisor == 0 || cpu.cycles + cycles < cpu.cycles || cpu.ticks + ticks < cpu.ticks) return false;
    cpu.cycles += cycles;
    cpu.ticks += ticks;
    return true;
}

// CSL and CSH: the first of their cycles runs at the new clock, the others
// still at the old one.
inline void count_retired_speed_change(Cpu& cpu, std::uint32_t divisor, bool native) {
    constexpr std::uint32_t cycles = operation_cycles(Op::csl);
    static_assert(operation_cycles(Op::csh) == cycles, "CSL and CSH take the same cycles");
    const std::uint32_t old = cpu.clock_divisor;
    cpu.clock_divisor = divisor;
    cpu.cycles += cycles;
    cpu.ticks += std::uint64_t{divisor} + (cycles - 1) * std::uint64_t{old};
    if (native) {
        ++cpu.native_steps;
    } else {
        ++cpu.interpreter_steps;
    }
}

}  // namespace kov
