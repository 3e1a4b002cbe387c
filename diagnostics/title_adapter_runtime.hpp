// The runtime of a compiled-in title adapter for one run: its checked
// description, mode, settings and binding digest, its state, statistics and
// last audit line, and the transactions around each instruction. This program
// compiles no adapter in, so its front end only builds the inert runtime.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "diagnostics/title_adapter_spec.hpp"

namespace kov {

class Bus;
struct Cpu;

class TitleAdapterRuntime {
public:
    static constexpr std::uint32_t max_state_bytes = 4096;
    // The checkpoint blob: "KOVTITLE", version, state length and the five
    // statistics, then the state bytes.
    static constexpr std::size_t blob_header_bytes = 56;

    // What `before` found ahead of one instruction, for the `after` behind it.
    struct Pending {
        static constexpr std::uint32_t no_event = 0xFFFFFFFF;

        std::uint32_t event = no_event;  // index into the adapter's events
        TitleSourceSite site;
        TitleCpuState before;
        std::uint64_t native_steps = 0;
        std::uint64_t interpreter_steps = 0;
    };

    // `spec` null: the runtime of a program without an adapter, which takes
    // only mode "pristine" with empty settings. Otherwise the adapter's
    // declaration is copied and checked and the settings text applied to it. Every refusal
    // is a kov::Fault.
    TitleAdapterRuntime(const TitleAdapterSpec* spec, std::string_view mode, std::string_view settings);

    bool compiled() const { return compiled_; }
    bool enabled() const { return enabled_; }
    const std::string& canonical_settings() const { return canonical_settings_; }
    // 64 lower-case hexadecimal characters; empty when nothing is compiled.
    const std::string& binding_digest() const { return binding_digest_; }
    // The event line of the last committed transaction; empty before the
    // first one and after a restore.
    const std::string& last_audit_json() const { return last_audit_json_; }
    const TitleAdapterStats& stats() const { return stats_; }
    std::span<const std::uint8_t> state() const { return state_; }
    // The checked copy, its settings sorted by name.
    const TitleAdapterSpec& spec() const { return spec_; }
    // One value per setting of spec(), in the same order.
    const std::vector<std::int64_t>& setting_values() const { return setting_values_; }

    // Around one instruction, with the same machine: `before` just ahead of
    // it, `after` just behind it. `after` runs the handler of a matched event
    // and commits all it staged, or throws and changes nothing.
    Pending before(const Bus& bus, const Cpu& cpu) const;
    void after(const Pending& pending, Bus& bus, Cpu& cpu);

    // The blob a checkpoint carries: empty unless enabled.
    std::vector<std::uint8_t> checkpoint_state() const;
    // Checks a blob for this runtime; the second form also against the step
    // counters of the processor being restored. Neither changes anything.
    void validate_restore(std::span<const std::uint8_t> blob) const;
    void validate_restore(std::span<const std::uint8_t> blob, std::uint64_t native_steps,
                          std::uint64_t interpreter_steps) const;
    // Installs a blob that a validation has passed.
    void commit_restore(std::span<const std::uint8_t> blob);

    // The status object as one line of JSON.
    std::string status_json() const;

private:
    TitleAdapterSpec spec_;
    bool compiled_ = false;
    bool enabled_ = false;
    std::string canonical_settings_;
    std::string binding_digest_;
    std::string last_audit_json_;
    std::vector<std::int64_t> setting_values_;
    std::vector<std::uint8_t> state_;
    // Event indices sorted stably by pc, for the binary search of `before`.
    std::vector<std::uint32_t> event_order_;
    TitleAdapterStats stats_;
};

}  // namespace kov
