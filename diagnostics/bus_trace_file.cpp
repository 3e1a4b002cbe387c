// The "kov-bus-event-trace-1" file: JSON lines of a header, the state when
// the window opened, each call with its accesses, and a final record with
// the stop reason and completeness. Built whole in memory, written new.
#include <charconv>
#include <string>
#include <string_view>

#include "core/memory_map.hpp"
#include "diagnostics/bus_trace.hpp"
#include "platform/fault.hpp"
#include "platform/hex_text.hpp"
#include "platform/json_string.hpp"
#include "platform/output_file.hpp"

namespace kov {

namespace {

// 128 MiB. The text and line bounds are tested at the end of jsonl, so they limit what is
// returned, not what is built on the way.
constexpr std::uint64_t max_text_bytes = 134217728;
constexpr std::uint64_t max_lines = 100000;
// Counted in bytes before escaping, so the text in the file can be longer.
constexpr std::size_t max_metadata_bytes = 256;

// Appends pieces of one JSON line to a string it does not own, which must outlive it. Methods
// return the line for chaining. Commas between keys and the braces around most objects are the
// caller's job, inside the raw pieces.
class Line {
public:
    explicit Line(std::string& out) : out_(out) {}

    Line& raw(std::string_view text) {
        out_ += text;
        return *this;
    }
    Line& number(std::uint64_t value) {
        // The largest 64-bit value, 18446744073709551615, has exactly 20 digits, so the conversion
        // cannot run out of room and its error code needs no check.
        char digits[20];
        const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
        out_.append(digits, end);
        return *this;
    }
    Line& boolean(bool value) { return raw(value ? "true" : "false"); }
    // Texts of our own vocabulary, which need no escaping.
    Line& word(std::string_view text) {
        out_ += '"';
        out_ += text;
        out_ += '"';
        return *this;
    }
    // A producer-supplied string: 1 to 256 bytes, escaped to printable
    // ASCII.
    Line& metadata(std::string_view text) {
        if (text.empty() || text.size() > max_metadata_bytes) {
            throw Fault("invalid bounded bus trace metadata string");
        }
        append_json_string(out_, text);
        return *this;
    }
    Line& mpr(const std::array<std::uint8_t, 8>& values) {
        out_ += '[';
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (i != 0) out_ += ',';
            // Widening to the 64-bit parameter makes a byte of 0xF8 come out as 248, not as a
            // character.
            number(values[i]);
        }
        out_ += ']';
        return *this;
    }
    // The processor state with its work-RAM digest; a digest that could not
    // be taken is written null.
    Line& state(const Cpu& cpu, const std::string& wram_sha256) {
        raw("{\"pc\":").number(cpu.pc);
        raw(",\"a\":").number(cpu.a);
        raw(",\"x\":").number(cpu.x);
        raw(",\"y\":").number(cpu.y);
        raw(",\"sp\":").number(cpu.sp);
        raw(",\"p\":").number(cpu.p);
        raw(",\"mpr\":").mpr(cpu.mpr);
        // Derived from the logical PC and the mapping registers written just above, so the three
        // values always agree.
        raw(",\"physical_pc\":").number(mapped_address(cpu.mpr, cpu.pc));
        raw(",\"clock_divisor\":").number(cpu.clock_divisor);
        raw(",\"ticks\":").number(cpu.ticks);
        raw(",\"wram_sha256\":");
        if (wram_sha256.empty()) {
            raw("null");
        } else {
            word(wram_sha256);
        }
        // Closes only the state object. The line around it is still open and needs its own end().
        return raw("}");
    }
    // Closes the outermost object, so nested objects must already be closed.
    void end() { out_ += "}\n"; }

private:
    std::string& out_;
};

// The reason is a view, so the text behind it has to stay alive until the final line is written.
struct FinalStop {
    std::string_view reason;
    bool complete = false;
};

}  // namespace

// Refuses an unusable trace first, then settles the stop reason and completeness from the recorded
// calls, and only then builds the lines. A throw at any point discards the local text.
std::string BusTrace::jsonl(const BusTraceMetadata& metadata, std::string_view stop, bool allow_complete) const {
    if (step_open) throw Fault("cannot serialize an open bus trace call");
    if (!ever_attached()) throw Fault("bus trace was never attached");
    if (!is_lower_hex(metadata.revision, revision_hex_chars) || !is_lower_hex(metadata.source, sha256_hex_chars) ||
        !is_lower_hex(metadata.binary, sha256_hex_chars) || !is_lower_hex(metadata.fixture, sha256_hex_chars)) {
        throw Fault("bus trace requires exact producer/fixture SHA identities");
    }
    // The window must open at or after the checkpoint's clock: an origin at tick 500 fits a window
    // opened at 500, but one at 501 throws.
    if (metadata.checkpoint_origin &&
        (!is_lower_hex(metadata.checkpoint_origin->sha256, sha256_hex_chars) ||
         metadata.checkpoint_origin->ticks > initial_.ticks)) {
        throw Fault("invalid bus trace checkpoint origin");
    }

    // The stop the file reports and whether the window counts as complete.
    FinalStop final{stop_.empty() ? stop : stop_, false};
    // A stop recorded in the trace itself takes precedence over the caller's, and it also rules
    // out completeness.
    bool allowed = allow_complete && stop_.empty();
    std::uint64_t retired = 0;
    for (const BusTraceCall& call : calls_) {
        // A single call without a source is enough to mark the whole trace, replacing even a
        // recorded stop reason.
        if (!call.source.present) {
            final.reason = bus_trace_stop::source_mismatch;
            allowed = false;
        }
        retired += call.native + call.interpreted;
    }
    // The two limits are told apart by the counts. With limits of 10 calls and 500 retired, 7
    // calls that retired 500 stopped at the retirement limit, while 10 calls that retired 500 stay
    // a call limit.
    if (final.reason == bus_trace_stop::call_limit && retired == limits_.retired &&
        calls_.size() != limits_.calls) {
        final.reason = bus_trace_stop::retirement_limit;
    }
    if (retired > limits_.retired) throw Fault("bus trace retirement limit exceeded");
    // Completeness needs the reason and the count to agree. A call limit reported after 3 of 10
    // calls becomes cancelled, and so does a different reason passed along with allow_complete.
    if (allowed) {
        final.complete = (final.reason == bus_trace_stop::retirement_limit && retired == limits_.retired) ||
                         (final.reason == bus_trace_stop::call_limit && calls_.size() == limits_.calls);
        if (!final.complete) final.reason = bus_trace_stop::cancelled;
    }
    // Only these five reasons may end an incomplete window. A call or retirement limit that still
    // stands here, for example because allow_complete was false, throws.
    if (!final.complete && final.reason != bus_trace_stop::fault && final.reason != bus_trace_stop::cancelled &&
        final.reason != bus_trace_stop::wall_limit && final.reason != bus_trace_stop::event_limit &&
        final.reason != bus_trace_stop::source_mismatch) {
        throw Fault("invalid incomplete bus trace stop");
    }

    std::string out;
    Line header(out);
    // The clock, profile, phase and capability entries are literals, not derived from the trace.
    // They have to change together with the access lines below, which write purpose and dummy as
    // null to match.
    header.raw("{\"type\":\"header\",\"schema\":1,\"format\":\"kov-bus-event-trace-1\",\"engine\":{\"name\":")
        .metadata(metadata.name)
        .raw(",\"revision\":")
        .metadata(metadata.revision)
        .raw(",\"source_sha256\":")
        .metadata(metadata.source)
        .raw(",\"binary_sha256\":")
        .metadata(metadata.binary)
        .raw("},\"fixture_sha256\":")
        .metadata(metadata.fixture)
        .raw(",\"case\":")
        .metadata(metadata.case_name)
        .raw(",\"clock\":\"master-ticks\",\"profile\":\"software-access-callback-v1\","
             "\"phase\":\"callback-return-before-caller-clock\",\"call_model\":\"aggregate\","
             "\"capabilities\":{\"mapped\":true,\"fixed_vdc\":true,\"data\":true,\"fetch\":false,"
             "\"purpose\":false,\"dummy\":false,\"idle\":false,\"mpr_latch\":false,\"irq\":true,"
             "\"tier_counters\":true},\"limits\":{\"calls\":")
        .number(limits_.calls)
        .raw(",\"events\":")
        .number(limits_.events)
        .raw(",\"retired\":")
        .number(limits_.retired)
        .raw(",\"wall_ms\":")
        .number(limits_.wall_ms)
        .raw("}");
    // Without an origin the key is left out, not written as null. The helper returns a finished
    // JSON object, so it goes in raw.
    if (const auto& origin = metadata.checkpoint_origin) {
        header.raw(",\"checkpoint_origin\":").raw(checkpoint_origin_json(*origin));
    }
    header.end();

    Line(out).raw("{\"type\":\"initial\",\"state\":").state(initial_, initial_wram_sha256_).end();

    // One cursor moves through the events alongside the calls, so events must be grouped in the
    // order of calls_. If the first call owns events 0 to 4, the second call starts looking at 5.
    std::size_t next_event = 0;
    for (const BusTraceCall& call : calls_) {
        Line begin(out);
        begin.raw("{\"type\":\"call-begin\",\"ordinal\":")
            .number(call.ordinal)
            .raw(",\"entry\":")
            .state(call.entry, call.entry_wram_sha256)
            .raw(",\"source\":");
        if (call.source.present) {
            begin.raw("{\"kind\":\"dispatch-entry-candidate\",\"length\":")
                .number(call.source.length)
                .raw(",\"sha256\":")
                .metadata(call.source.sha256)
                .raw("}");
        } else {
            begin.raw("null");
        }
        begin.end();

        for (; next_event < events_.size() && events_[next_event].call == call.ordinal; ++next_event) {
            const BusTraceEvent& event = events_[next_event];
            const bool read = event.direction == BusTraceDirection::read;
            Line access(out);
            access.raw("{\"type\":\"access\",\"ordinal\":")
                .number(event.ordinal)
                .raw(",\"call_ordinal\":")
                .number(event.call)
                .raw(",\"ticks\":")
                .number(event.ticks)
                .raw(read ? ",\"direction\":\"read\",\"phase\":\"read-return\""
                          : ",\"direction\":\"write\",\"phase\":\"write-return\"")
                .raw(event.space == BusTraceSpace::mapped ? ",\"space\":\"mapped\"" : ",\"space\":\"fixed-vdc\"")
                .raw(",\"logical\":");
            // Absent logical addresses and mapping registers are written null, so every access
            // line has the same keys.
            if (event.logical) {
                access.number(*event.logical);
            } else {
                access.raw("null");
            }
            access.raw(",\"mpr\":");
            if (event.mpr) {
                access.mpr(*event.mpr);
            } else {
                access.raw("null");
            }
            access.raw(",\"physical\":")
                .number(event.physical)
                .raw(",\"value\":")
                .number(event.value)
                .raw(",\"purpose\":null,\"dummy\":null")
                .end();
        }

        // Retired is the same sum that was added to the total above, so the values on the call-end
        // lines add up to the one on the final line.
        Line(out)
            .raw("{\"type\":\"call-end\",\"ordinal\":")
            .number(call.ordinal)
            .raw(",\"kind\":\"execution-call\",\"state\":")
            .state(call.end, call.end_wram_sha256)
            .raw(",\"retired\":")
            .number(call.native + call.interpreted)
            .raw(",\"native\":")
            .number(call.native)
            .raw(",\"interpreted\":")
            .number(call.interpreted)
            .raw(",\"irq\":")
            .number(call.irq)
            .end();
    }

    Line last(out);
    last.raw("{\"type\":\"final\",\"calls\":")
        .number(calls_.size())
        .raw(",\"retired\":")
        .number(retired)
        .raw(",\"events\":")
        .number(events_.size())
        .raw(",\"stop\":")
        .word(final.reason)
        .raw(",\"complete\":")
        .boolean(final.complete)
        .raw(",\"state\":");
    // With no calls the window ends in the state it opened with.
    if (calls_.empty()) {
        last.state(initial_, initial_wram_sha256_);
    } else {
        last.state(calls_.back().end, calls_.back().end_wram_sha256);
    }
    last.end();

    // Each call takes two lines and each event one, plus the header, initial and final lines: 1000
    // calls with 5000 events make 7003.
    if (out.size() > max_text_bytes || 2 * calls_.size() + events_.size() + 3 > max_lines) {
        throw Fault("bus trace protocol admission bound exceeded");
    }
    return out;
}

void BusTrace::write(const std::filesystem::path& path, const BusTraceMetadata& metadata, std::string_view stop,
                     bool allow_complete) const {
    // Uses a default set of output faults.
    write(path, metadata, stop, allow_complete, {});
}

void BusTrace::write(const std::filesystem::path& path, const BusTraceMetadata& metadata, std::string_view stop,
                     bool allow_complete, const OutputFaults& faults) const {
    // The text is finished before the file is created, so a trace that jsonl refuses leaves no
    // file behind.
    const std::string text = jsonl(metadata, stop, allow_complete);
    OutputFile file(faults);
    if (file.create(path) != CreateOutcome::created) throw Fault(bus_trace_cannot_create);
    // Close is tried only after a successful write, and its result counts as well. On failure the
    // file is not removed here.
    if (!file.write(text) || !file.close()) {
        throw Fault("bus trace write failed; partial new file retained");
    }
}

}  // namespace kov
