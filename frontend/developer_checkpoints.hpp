// Developer checkpoints in the running host: save and load through the
// development server (and the load once at start-up), each behind the
// pre-I/O guard; the input-cursor check of a restored checkpoint; the reply
// document; and the order in which a load replaces the live state, every
// check coming before the first change.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "checkpoint/checkpoint_file.hpp"
#include "checkpoint/continuation_permit.hpp"
#include "checkpoint/host_identity.hpp"
#include "core/bus.hpp"
#include "core/cpu.hpp"
#include "diagnostics/input_script.hpp"
#include "frontend/run_loop.hpp"
#include "frontend/run_settings.hpp"

namespace kov {

// What a run with --checkpoint-dir fixes at start-up.
struct CheckpointContext {
    std::filesystem::path directory;  // canonical
    HostIdentityRecipe recipe;
    std::string identity;
    // The accepted continuation permit, for the start-up load only.
    std::optional<CheckpointContinuation> permit;
};

// The live run the callbacks read and change.
struct DeveloperCheckpoints {
    Bus& bus;
    Cpu& cpu;
    const RunSettings& settings;
    RunState& run;
    LoopHosts& hosts;
    const CheckpointContext& context;

    std::string save(const std::string& name);
    std::string load(const std::string& name);
};

// Throws unless the host identity computed again equals the run's and the
// desktop holds no local input.
void checkpoint_io_guard(const CheckpointContext& context, const LoopHosts& hosts);

// Checks a restored input cursor against this run's input script (its
// events, with `buttons` as the state before the first).
void check_input_cursor(const Cpu& cpu, const CheckpointHostState& host, bool joypad_enabled,
                        const std::array<std::uint16_t, 5>& pressed, const std::vector<InputEvent>& events,
                        const std::array<std::uint16_t, 5>& buttons);

// The reply of a save (live values) or a load (restored values).
std::string checkpoint_result_json(const CheckpointFile& file, const Bus& bus, const Cpu& cpu);

// Reads the permit of --checkpoint-continuation and requires its
// destination to be this run's identity.
CheckpointContinuation accept_continuation(const CheckpointSettings::Continuation& settings,
                                           const std::string& identity);

// The report's and the status document's "checkpoint" value.
std::string checkpoint_section(const RunState& run, const Cpu& cpu, const RunSettings& settings);

}  // namespace kov
