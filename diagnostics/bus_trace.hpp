// The bus-event trace: a bounded window of execution seen from the memory
// bus, one execution call per step and every guest data access inside it,
// stamped with the master clock. The machine finds the trace through the
// per-thread slot of core/observers; the file it serialises to is written by
// bus_trace_file.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/cpu.hpp"
#include "core/observers.hpp"
#include "diagnostics/checkpoint_origin.hpp"
#include "platform/output_file.hpp"

namespace kov {

class Bus;

struct BusTraceLimits {
    // The largest of each bound a trace accepts; the smallest is 1.
    static constexpr std::uint64_t max_calls = 10000;
    static constexpr std::uint64_t max_events = 60000;
    static constexpr std::uint64_t max_retired = 100000;
    static constexpr std::uint64_t max_wall_ms = 3600000;

    std::uint64_t calls = 0;
    std::uint64_t events = 0;
    std::uint64_t retired = 0;  // instructions
    std::uint64_t wall_ms = 0;
};

struct BusTraceEvent {
    std::uint64_t ordinal = 0;  // 1 for the trace's first event
    std::uint64_t call = 0;     // ordinal of the call it belongs to
    std::uint64_t ticks = 0;
    std::uint64_t cycles = 0;
    BusTraceDirection direction = BusTraceDirection::read;
    BusTraceSpace space = BusTraceSpace::mapped;
    std::optional<std::uint16_t> logical;             // mapped accesses only
    std::optional<std::array<std::uint8_t, 8>> mpr;   // mapped accesses only
    // Raw MPR[logical >> 13] * 8192 + (logical & 0x1FFF), never folded by
    // aliasing; for a fixed-VDC store the port number (0, 2 or 3).
    std::uint32_t physical = 0;
    std::uint8_t value = 0;
};

// The instruction a call was entered at, read through the side-effect-free
// view. Slots past `length` are 0.
struct BusTraceSource {
    std::uint16_t pc = 0;
    std::array<std::uint8_t, 8> mpr{};
    std::array<std::uint32_t, longest_instruction> physical{};
    std::array<std::uint8_t, longest_instruction> bytes{};
    std::uint32_t length = 0;
    bool present = false;  // false when a byte was unreadable
    std::string sha256;    // empty unless present
};

struct BusTraceCall {
    std::uint64_t ordinal = 0;  // 1 for the first call
    std::uint64_t entry_ticks = 0;
    std::uint64_t entry_cycles = 0;
    std::uint64_t end_ticks = 0;
    std::uint64_t end_cycles = 0;
    std::uint32_t entry_clock_divisor = 0;
    std::uint32_t end_clock_divisor = 0;
    BusTraceSource source;
    Cpu entry;
    Cpu end;
    std::string entry_wram_sha256;
    std::string end_wram_sha256;  // empty when it could not be taken
    Exit exit = Exit::executed;
    bool faulted = false;  // the step raised an exception
    std::uint64_t native = 0;
    std::uint64_t interpreted = 0;
    std::uint64_t irq = 0;
    std::uint64_t block_bytes = 0;
};

// Who produced the trace, for the file's header.
struct BusTraceMetadata {
    std::string name;
    std::string revision;  // 40 lower-case hexadecimal characters
    std::string source;    // SHA-256 texts from here to fixture
    std::string binary;
    std::string fixture;
    std::string case_name;
    std::optional<CheckpointOrigin> checkpoint_origin;
};

// The trace file is created under its own name when the run ends; start-up
// refuses a directory that will not take it with the same words.
inline constexpr const char* bus_trace_cannot_create = "cannot exclusively create bus trace; choose a new file";

// Stop reasons, as the file spells them.
namespace bus_trace_stop {
inline constexpr std::string_view wall_limit = "wall-limit";
inline constexpr std::string_view event_limit = "event-limit";
inline constexpr std::string_view fault = "fault";
inline constexpr std::string_view cancelled = "cancelled";
inline constexpr std::string_view source_mismatch = "source-mismatch";
inline constexpr std::string_view call_limit = "call-limit";
inline constexpr std::string_view retirement_limit = "retirement-limit";
}  // namespace bus_trace_stop

class BusTrace final : private detail::BusTraceHooks {
public:
    // Nanoseconds of a monotonic clock; the wall limit is measured with it.
    using Clock = std::function<std::uint64_t()>;

    // Checks the limits and reserves room for every call and event, so that
    // recording never reallocates.
    explicit BusTrace(BusTraceLimits limits);
    BusTrace(BusTraceLimits limits, Clock clock);
    ~BusTrace() override;
    BusTrace(const BusTrace&) = delete;
    BusTrace& operator=(const BusTrace&) = delete;

    // Once in the trace's life, and only while the calling thread holds no
    // trace: takes the initial processor record and work-RAM digest and
    // starts the wall clock.
    void attach(Bus& bus, Cpu& cpu);
    // Harmless when not attached.
    void detach();

    // The whole "kov-bus-event-trace-1" text. `stop` is the reason the caller
    // gives when the trace recorded none; `allow_complete` lets a reached
    // limit count as a complete window.
    std::string jsonl(const BusTraceMetadata& metadata, std::string_view stop, bool allow_complete) const;
    // Builds the text first, then creates the file new (never replacing or
    // following anything already at the path) and writes it.
    void write(const std::filesystem::path& path, const BusTraceMetadata& metadata, std::string_view stop,
               bool allow_complete) const;
    // The same, with the file meeting the given failures.
    void write(const std::filesystem::path& path, const BusTraceMetadata& metadata, std::string_view stop,
               bool allow_complete, const OutputFaults& faults) const;

    // ---- Read access for reports and tests ----
    const BusTraceLimits& limits() const { return limits_; }
    const std::vector<BusTraceCall>& calls() const { return calls_; }
    const std::vector<BusTraceEvent>& events() const { return events_; }
    // The first stop recorded; empty while none was.
    std::string_view stop() const { return stop_; }
    bool attached() const { return bus_ != nullptr; }
    bool ever_attached() const { return !initial_wram_sha256_.empty(); }
    bool call_open() const { return step_open; }
    // Native plus interpreted instructions over all finished calls.
    std::uint64_t retired() const { return retired_; }
    const Cpu& initial() const { return initial_; }
    const std::string& initial_wram_sha256() const { return initial_wram_sha256_; }

private:
    bool step_allowed(const Cpu& cpu) override;
    void step_opened(const Cpu& cpu) override;
    void step_finished(const Bus& bus, const Cpu& cpu, Exit exit) override;
    void step_abandoned(const Cpu& cpu) override;
    void access(const Cpu& cpu, BusTraceDirection direction, BusTraceSpace space,
                std::optional<std::uint16_t> logical, std::uint32_t physical,
                std::uint8_t value) noexcept override;

    void close_call(const Cpu& cpu, Exit exit);
    void detach_when_done();
    void record_stop(std::string_view reason) noexcept;
    bool wall_reached() const;

    BusTraceLimits limits_;
    const Bus* bus_ = nullptr;
    const Cpu* cpu_ = nullptr;
    std::vector<BusTraceCall> calls_;
    std::vector<BusTraceEvent> events_;
    std::string_view stop_;  // one of the bus_trace_stop texts, or empty
    Cpu initial_{};
    std::string initial_wram_sha256_;
    std::uint64_t retired_ = 0;
    std::uint64_t start_ns_ = 0;
    Clock clock_;
};

namespace detail {

// SHA-256 of the 8 KiB of work RAM at physical 0x1F0000, in lower-case hex.
std::string work_ram_sha256(const Bus& bus);

// The instruction at the processor's PC through the side-effect-free view,
// with its digest; absent (present false) when any byte is unreadable.
BusTraceSource bus_trace_source(const Bus& bus, const Cpu& cpu);

}  // namespace detail
}  // namespace kov
