// The instruction probe: lets the machine run until the processor reaches a
// program counter under a given mapping, or until a bound on instructions or
// master-clock ticks is met, and holds it before that instruction executes.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace kov {

// The processor's position at one instruction boundary.
struct DevLocation {
    std::uint16_t pc = 0;                  // the next instruction
    std::array<std::uint8_t, 8> mpr{};     // MPR0 first
    std::uint64_t native_steps = 0;        // the processor's counters
    std::uint64_t interpreter_steps = 0;

    bool operator==(const DevLocation&) const = default;
};

enum class DevProbeState : std::uint32_t { idle, running, reached, instruction_limit, tick_limit };

const char* dev_probe_state_name(DevProbeState state);

// A new window is all zero, hence idle.
struct DevInstructionWindow {
    DevProbeState state = DevProbeState::idle;
    std::uint16_t target_pc = 0;
    std::array<std::uint8_t, 8> target_mpr{};
    std::uint8_t mpr_mask = 0;  // bit i: MPR i must equal target_mpr[i]
    std::uint64_t native_steps = 0;       // since the start
    std::uint64_t interpreter_steps = 0;  // since the start
    std::uint64_t ticks = 0;              // since the start
    DevLocation baseline;
    std::uint64_t baseline_ticks = 0;
    std::uint64_t instruction_limit = 0;  // bound on native + interpreted steps
    std::uint64_t tick_limit = 0;

    // Refuses, unchanged, a probe without both bounds or whose target page's
    // own mapping register is left out of the comparison: such a probe could
    // run without end or stop in code of another bank (kov::Fault).
    void start(const DevLocation& location, std::uint64_t start_ticks, std::uint16_t pc,
               const std::array<std::uint8_t, 8>& mpr, std::uint8_t mask, std::uint64_t instructions,
               std::uint64_t tick_bound);
    // One observation of a running probe; does nothing in any other state.
    // Counters that went back or overflow mean the location is not of the
    // run the probe started in: DevServerError.
    void update(const DevLocation& location, std::uint64_t now_ticks);
    std::string json() const;

    bool running() const { return state == DevProbeState::running; }

    bool operator==(const DevInstructionWindow&) const = default;
};

// Bounds a probe must stay within.
constexpr std::uint64_t max_probe_instructions = 100000000;
constexpr std::uint64_t max_probe_ticks = 10000000000;

}  // namespace kov
