// Code capture: which guest instruction sites the machine retires (program
// counter, mapping registers, instruction bytes) and how often each tier
// retired them. Its file feeds the offline translator. The capture holds no
// pointer to the machine; the run loop hands it the bus and processor around
// every step and calls `finish` once at the end.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/cpu.hpp"
#include "core/opcode_table.hpp"
#include "diagnostics/checkpoint_origin.hpp"
#include "platform/output_file.hpp"

namespace kov {

class Bus;

class CodeCapture {
public:
    enum class Profile : std::uint32_t {
        legacy = 0,    // one JSON document, schema 1
        extended = 1,  // "kov-code-capture-2" JSON lines
    };

    static constexpr std::uint64_t legacy_limit = 65536;
    static constexpr std::uint64_t extended_limit = 1048576;
    // The longest native span a run may set (instructions one translated
    // call may run), which the capture's execution policy records.
    static constexpr std::uint32_t max_native_span = 256;
    // One instruction site. Bytes past `length` are 0.
    struct Identity {
        std::uint16_t pc = 0;
        std::array<std::uint8_t, 8> mpr{};  // MPR0 first
        std::array<std::uint8_t, longest_instruction> bytes{};
        std::uint8_t length = 0;  // from opcode_lengths

        bool operator==(const Identity&) const = default;
    };

    struct Entry {
        Identity identity;
        std::uint64_t native_hits = 0;
        std::uint64_t interpreted_hits = 0;
    };

    // What `before` saw, handed to the matching `after`.
    struct Pending {
        Identity identity;
        std::uint64_t native_steps = 0;
        std::uint64_t interpreter_steps = 0;
        bool readable = false;
    };

    struct Hash {
        std::size_t operator()(const Identity& identity) const noexcept;
    };

    struct Policy {
        bool selected = false;
        ExecutionPolicy tier = ExecutionPolicy::hybrid;  // native or hybrid: the configured tier
        std::uint32_t native_span = 0;
    };

    // Creates `output` exclusively; an existing file is never replaced.
    CodeCapture(const std::filesystem::path& output, std::uint64_t limit, Profile profile);
    // The same, with the file meeting the given failures.
    CodeCapture(const std::filesystem::path& output, std::uint64_t limit, Profile profile,
                const OutputFaults& faults);
    // Closes the file without writing: a capture never finished leaves it empty.
    ~CodeCapture() = default;
    CodeCapture(const CodeCapture&) = delete;
    CodeCapture& operator=(const CodeCapture&) = delete;

    void set_execution_policy(bool selected, ExecutionPolicy tier, std::uint32_t native_span);
    void set_checkpoint_origin(const CheckpointOrigin& origin);

    // Around every step: `before` reads the instruction at the processor's
    // PC through the side-effect-free view; `after` counts what the step
    // retired (also when the step threw).
    Pending before(const Bus& bus, const Cpu& cpu) const;
    void after(const Pending& pending, const Cpu& cpu);

    // Writes the file once.
    void finish();
    // Closes the file unwritten and removes it while its name still holds
    // it: a run refused at start-up leaves no capture behind.
    void discard();

    std::string summary_json() const;
    // Up to `limit` (1..max_source_page) sources from position `offset`.
    std::string sources_json(std::uint64_t token, std::uint64_t offset, std::uint64_t limit) const;
    static constexpr std::uint64_t max_source_page = 256;
    void summary_fields(std::ostream& out) const;
    void checkpoint_fields(std::ostream& out) const;
    void policy_fields(std::ostream& out) const;

    // ---- Read access for reports and tests ----
    std::uint64_t capacity() const { return capacity_; }
    Profile profile() const { return profile_; }
    const std::vector<Entry>& entries() const { return entries_; }
    std::uint64_t retired() const { return retired_; }
    std::uint64_t dropped() const { return dropped_; }
    std::uint64_t unreadable() const { return unreadable_; }
    std::uint64_t native() const { return native_; }
    std::uint64_t interpreted() const { return interpreted_; }
    std::uint64_t retained_native() const { return retained_native_; }
    std::uint64_t retained_interpreted() const { return retained_interpreted_; }
    bool complete() const { return dropped_ == 0 && unreadable_ == 0; }
    bool finalized() const { return finalized_; }
    const std::optional<CheckpointOrigin>& checkpoint_origin() const { return origin_; }
    const std::optional<Policy>& execution_policy() const { return policy_; }

private:
    static constexpr std::uint32_t no_position = 0xFFFFFFFFu;

    OutputFile file_;
    std::uint64_t capacity_ = 0;
    Profile profile_ = Profile::legacy;
    std::vector<Entry> entries_;
    std::unordered_map<Identity, std::uint64_t, Hash> index_;
    std::vector<std::uint32_t> pc_cache_;  // 65536 slots
    std::uint64_t retired_ = 0;
    std::uint64_t dropped_ = 0;
    std::uint64_t unreadable_ = 0;
    std::uint64_t native_ = 0;
    std::uint64_t interpreted_ = 0;
    std::uint64_t retained_native_ = 0;
    std::uint64_t retained_interpreted_ = 0;
    bool finalized_ = false;
    std::optional<CheckpointOrigin> origin_;
    std::optional<Policy> policy_;
    mutable bool observed_ = false;
};

}  // namespace kov
