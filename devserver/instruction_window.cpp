// The probe's start, its per-boundary update and its JSON form. The update
// runs at every instruction boundary while a probe is active, so it only
// subtracts and compares.
#include "devserver/instruction_window.hpp"

#include "core/memory_map.hpp"
#include "devserver/dev_server_error.hpp"
#include "platform/fault.hpp"

namespace kov {

const char* dev_probe_state_name(DevProbeState state) {
    switch (state) {
    case DevProbeState::idle: return "idle";
    case DevProbeState::running: return "running";
    case DevProbeState::reached: return "reached";
    case DevProbeState::instruction_limit: return "instruction_limit";
    case DevProbeState::tick_limit: return "tick_limit";
    }
    return "idle";
}

void DevInstructionWindow::start(const DevLocation& location, std::uint64_t start_ticks, std::uint16_t pc,
                                 const std::array<std::uint8_t, 8>& mpr, std::uint8_t mask,
                                 std::uint64_t instructions, std::uint64_t tick_bound) {
    // The register that maps the target address is MPR (pc / 8 KiB).
    const bool target_bank_compared = (mask >> (pc / bank_bytes) & 1) != 0;
    if (instructions < 1 || instructions > max_probe_instructions || tick_bound < 1 ||
        tick_bound > max_probe_ticks || !target_bank_compared)
        throw Fault("instruction probe requires bounded work and target source mapping");
    target_pc = pc;
    target_mpr = mpr;
    mpr_mask = mask;
    baseline = location;
    baseline_ticks = start_ticks;
    instruction_limit = instructions;
    tick_limit = tick_bound;
    native_steps = 0;
    interpreter_steps = 0;
    ticks = 0;
    state = DevProbeState::running;
}

void DevInstructionWindow::update(const DevLocation& location, std::uint64_t now_ticks) {
    if (state != DevProbeState::running) return;
    if (location.native_steps < baseline.native_steps || location.interpreter_steps < baseline.interpreter_steps ||
        now_ticks < baseline_ticks)
        throw DevServerError("instruction probe counters regressed");
    native_steps = location.native_steps - baseline.native_steps;
    interpreter_steps = location.interpreter_steps - baseline.interpreter_steps;
    ticks = now_ticks - baseline_ticks;
    const std::uint64_t steps = native_steps + interpreter_steps;
    if (steps < native_steps) throw DevServerError("instruction probe counter overflow");

    bool match = location.pc == target_pc;
    for (unsigned i = 0; i < 8 && match; ++i)
        if ((mpr_mask >> i & 1) != 0 && location.mpr[i] != target_mpr[i]) match = false;

    // A probe started on its own target must move first, and a target met at
    // the same boundary as a bound still counts as reached.
    if (steps > 0 && match)
        state = DevProbeState::reached;
    else if (steps >= instruction_limit)
        state = DevProbeState::instruction_limit;
    else if (ticks >= tick_limit)
        state = DevProbeState::tick_limit;
}

std::string DevInstructionWindow::json() const {
    std::string out = "{\"schema\":1,\"state\":\"";
    out += dev_probe_state_name(state);
    out += "\",\"native_steps\":" + std::to_string(native_steps);
    out += ",\"interpreter_steps\":" + std::to_string(interpreter_steps);
    out += ",\"ticks\":" + std::to_string(ticks);
    out += ",\"target_pc\":" + std::to_string(target_pc);
    out += ",\"mpr_mask\":" + std::to_string(mpr_mask);
    out += '}';
    return out;
}

}  // namespace kov
