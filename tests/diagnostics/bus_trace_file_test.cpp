// The bus-trace file: every line of a small trace byte for byte, metadata
// escaping and bounds, the producer checks, how the final stop is resolved,
// a missing end digest, the largest window, and writing a new file.
#include "diagnostics/bus_trace.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "core/bus.hpp"
#include "core/step.hpp"
#include "tests/core/support/guest_machine.hpp"
#include "tests/support/fault_text.hpp"
#include "tests/support/scratch_dir.hpp"

namespace kov {
namespace {

namespace fs = std::filesystem;
using test::fault_text;
using test::GuestMachine;

// All bits set is the largest value the type holds, so a step is not cut short by its budget.
constexpr std::uint64_t no_budget = ~std::uint64_t{0};

// The order is calls, events, retired instructions and wall milliseconds, as the limits object in
// the header line shows. Callers can vary the first three; the wall limit stays at 60000.
BusTraceLimits limits(std::uint64_t calls, std::uint64_t events = 60000, std::uint64_t retired = 100000) {
    return {calls, events, retired, 60000};
}

// The CPU sees physical 0x100000 at 0xE000: the top three address bits pick mapping register 7,
// which holds 128, and 128 x 0x2000 = 0x100000. This also sets pc, so it has to run before attach,
// which records the initial state.
void put_code(GuestMachine& m, const std::vector<std::uint8_t>& code) {
    for (std::size_t i = 0; i < code.size(); ++i) m.bus.memory[0x100000 + i] = code[i];
    m.cpu.pc = 0xE000;
}

// Under the interpreter policy a step runs one instruction and the trace records it as one call.
// The tests count on this to reach a call or retirement limit after a known number of steps.
void run(GuestMachine& m, unsigned steps) {
    for (unsigned i = 0; i < steps; ++i) step(m.bus, m.cpu, no_budget, ExecutionPolicy::interpreter);
}

// A set of values that passes the checks, given by position; the last field is the checkpoint
// origin, absent here. Each identity repeats its own letter, so two swapped fields would show in
// the header line.
BusTraceMetadata metadata() {
    return {"tessivar", std::string(40, 'a'), std::string(64, 'b'), std::string(64, 'c'), std::string(64, 'd'),
            "consumer-bus-window", std::nullopt};
}

// A piece after the last line feed is not returned, so the check at the end reports it instead of
// letting it vanish. Empty text gives no lines and passes.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t begin = 0;
    for (std::size_t end; (end = text.find('\n', begin)) != std::string::npos; begin = end + 1) {
        lines.push_back(text.substr(begin, end - begin));
    }
    // EXPECT rather than ASSERT, because GoogleTest's ASSERT macros return without a value and
    // cannot be used in a function that returns one.
    EXPECT_EQ(begin, text.size()) << "text does not end with a line feed";
    return lines;
}

// Matches the values in metadata() and stops after the comma before the limits, which differ from
// test to test and are appended there.
const std::string header =
    R"({"type":"header","schema":1,"format":"kov-bus-event-trace-1","engine":{"name":"tessivar",)"
    R"("revision":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",)"
    R"("source_sha256":"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb",)"
    R"("binary_sha256":"cccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc"},)"
    R"("fixture_sha256":"dddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd",)"
    R"("case":"consumer-bus-window","clock":"master-ticks","profile":"software-access-callback-v1",)"
    R"("phase":"callback-return-before-caller-clock","call_model":"aggregate",)"
    R"("capabilities":{"mapped":true,"fixed_vdc":true,"data":true,"fetch":false,"purpose":false,)"
    R"("dummy":false,"idle":false,"mpr_latch":false,"irq":true,"tier_counters":true},)";

// The raw-payload machine before and after STA $10 with A = $2A: work RAM
// digests from hashlib (all zero; zero but $2A at offset $10).
const std::string state_before =
    R"({"pc":57344,"a":42,"x":0,"y":0,"sp":255,"p":4,"mpr":[255,248,128,129,130,131,132,128],)"
    R"("physical_pc":1048576,"clock_divisor":3,"ticks":0,)"
    R"("wram_sha256":"9f1dcbc35c350d6027f98be0f5c8b43b42ca52b7604459c0c42be3aa88913d47"})";
// STA moves pc on by its two bytes and takes 4 CPU cycles, which at divisor 3 are 12 ticks. The
// registers stay as they were; only the work RAM digest shows the store.
const std::string state_after =
    R"({"pc":57346,"a":42,"x":0,"y":0,"sp":255,"p":4,"mpr":[255,248,128,129,130,131,132,128],)"
    R"("physical_pc":1048578,"clock_divisor":3,"ticks":12,)"
    R"("wram_sha256":"b169265ed7e2b3af94e0ad42632a14577e08f335d8ac3ef96de7850baf3f3a97"})";

TEST(BusTraceFile, EveryLineOfAOneCallTrace) {
    GuestMachine m;
    put_code(m, {0x85, 0x10});  // STA $10
    m.cpu.a = 0x2A;
    BusTrace trace(limits(1));
    // attach records the initial state, so the code and the accumulator must be in place before
    // it.
    trace.attach(m.bus, m.cpu);
    run(m, 1);
    // In the access line, logical 8208 is 0x2010, zero-page offset $10. Mapping register 1 holds
    // 248, so the physical address is 248 x 8192 + 16 = 2031632. Its ticks are still 0 while the
    // call ends at 12, because the access is recorded before the clock moves on.
    const std::vector<std::string> expected = {
        header + R"("limits":{"calls":1,"events":60000,"retired":100000,"wall_ms":60000}})",
        R"({"type":"initial","state":)" + state_before + "}",
        R"({"type":"call-begin","ordinal":1,"entry":)" + state_before +
            R"(,"source":{"kind":"dispatch-entry-candidate","length":2,)"
            R"("sha256":"80eea90abd2df440d86a7199853fbdcffb06d39748aca0003cf4fb1f8e1b1bab"}})",
        R"({"type":"access","ordinal":1,"call_ordinal":1,"ticks":0,"direction":"write","phase":"write-return",)"
        R"("space":"mapped","logical":8208,"mpr":[255,248,128,129,130,131,132,128],"physical":2031632,)"
        R"("value":42,"purpose":null,"dummy":null})",
        R"({"type":"call-end","ordinal":1,"kind":"execution-call","state":)" + state_after +
            R"(,"retired":1,"native":0,"interpreted":1,"irq":0})",
        R"({"type":"final","calls":1,"retired":1,"events":1,"stop":"call-limit","complete":true,"state":)" +
            state_after + "}",
    };
    EXPECT_EQ(lines_of(trace.jsonl(metadata(), "call-limit", true)), expected);
}

TEST(BusTraceFile, ATraceAttachedAndDetachedWithoutAStepIsCancelledWithTheInitialStateLast) {
    GuestMachine m;
    put_code(m, {0x85, 0x10});
    m.cpu.a = 0x2A;
    BusTrace trace(limits(256));
    trace.attach(m.bus, m.cpu);
    // No limit has been reached at this point, so jsonl writes "cancelled" even though it is
    // handed "call-limit" with completion allowed.
    trace.detach();
    const std::vector<std::string> expected = {
        header + R"("limits":{"calls":256,"events":60000,"retired":100000,"wall_ms":60000}})",
        R"({"type":"initial","state":)" + state_before + "}",
        R"({"type":"final","calls":0,"retired":0,"events":0,"stop":"cancelled","complete":false,"state":)" +
            state_before + "}",
    };
    EXPECT_EQ(lines_of(trace.jsonl(metadata(), "call-limit", true)), expected);
}

TEST(BusTraceFile, AFixedVdcAccessHasNoLogicalAddressOrMapping) {
    GuestMachine m;
    m.bus.enable_vdc();
    // ST1 sends its operand to a VDC port without using the mapping registers, hence the null
    // logical address and mpr. The physical field holds the port, 2, and the value 18 is 0x12.
    put_code(m, {0x13, 0x12});  // ST1 #$12
    BusTrace trace(limits(1));
    trace.attach(m.bus, m.cpu);
    run(m, 1);
    const std::vector<std::string> lines = lines_of(trace.jsonl(metadata(), "call-limit", true));
    // The six lines are header, initial, call-begin, access, call-end and final, so the access is
    // at index 3. ASSERT keeps a shorter result from being indexed.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[3],
              R"({"type":"access","ordinal":1,"call_ordinal":1,"ticks":0,"direction":"write","phase":"write-return",)"
              R"("space":"fixed-vdc","logical":null,"mpr":null,"physical":2,"value":18,"purpose":null,"dummy":null})");
}

TEST(BusTraceFile, MetadataStringsAreEscapedAndBounded) {
    GuestMachine m;
    BusTrace trace(limits(1));
    trace.attach(m.bus, m.cpu);
    trace.detach();
    struct Row {
        const char* name;
        std::string case_name;
        std::string written;  // empty: refused
    };
    // Space to tilde pass unchanged, apart from the quote and the backslash. The other bytes here
    // are escaped one at a time, so the two UTF-8 bytes C3 A9 become two escapes and not one for
    // the character they form. A length of 256 is accepted, 257 and zero are not.
    const Row rows[] = {
        {"quote and backslash", "a\"b\\c", R"("case":"a\"b\\c")"},
        {"control bytes", std::string("x\x01\x1fy\x7f", 5), R"("case":"x\u0001\u001fy\u007f")"},
        {"bytes above 0x7E one by one", "caf\xc3\xa9", R"("case":"caf\u00c3\u00a9")"},
        {"space and tilde as they are", " ~", R"("case":" ~")"},
        {"256 bytes", std::string(256, 'x'), "\"case\":\"" + std::string(256, 'x') + "\""},
        {"257 bytes", std::string(257, 'x'), ""},
        {"empty", "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        BusTraceMetadata data = metadata();
        data.case_name = row.case_name;
        if (row.written.empty()) {
            EXPECT_EQ(fault_text([&] { trace.jsonl(data, "cancelled", false); }),
                      "invalid bounded bus trace metadata string");
        } else {
            // The search includes the key that follows, so a match also proves that the string
            // ends there with nothing added.
            EXPECT_NE(trace.jsonl(data, "cancelled", false).find(row.written + ",\"clock\""), std::string::npos);
        }
    }
    // The same bounds hold for the engine name, not just for the case.
    BusTraceMetadata unnamed = metadata();
    unnamed.name.clear();
    EXPECT_EQ(fault_text([&] { trace.jsonl(unnamed, "cancelled", false); }),
              "invalid bounded bus trace metadata string");
}

TEST(BusTraceFile, ProducerIdentitiesAndTheCheckpointOriginAreChecked) {
    GuestMachine m;
    // Set before attach, so that the window opens at tick 500. An origin at 501 lies after the
    // opening and is refused, while one at 500 is accepted.
    m.cpu.ticks = 500;
    BusTrace trace(limits(1));
    trace.attach(m.bus, m.cpu);
    trace.detach();
    const std::string identities = "bus trace requires exact producer/fixture SHA identities";
    const std::string origin = "invalid bus trace checkpoint origin";
    struct Row {
        const char* name;
        // Lambdas without captures convert to this plain pointer. Each one changes a single field
        // of a fresh copy, so a fault has one possible cause.
        void (*change)(BusTraceMetadata&);
        std::string fault;
    };
    const Row rows[] = {
        {"revision of 39", [](BusTraceMetadata& d) { d.revision.pop_back(); }, identities},
        {"upper-case revision", [](BusTraceMetadata& d) { d.revision[0] = 'A'; }, identities},
        {"source not hex", [](BusTraceMetadata& d) { d.source[5] = 'g'; }, identities},
        {"binary of 65", [](BusTraceMetadata& d) { d.binary += 'c'; }, identities},
        {"upper-case fixture", [](BusTraceMetadata& d) { d.fixture[63] = 'D'; }, identities},
        {"origin digest short",
         [](BusTraceMetadata& d) { d.checkpoint_origin = CheckpointOrigin{std::string(63, 'e'), 1, 2, 3, 4}; },
         origin},
        {"origin after the window opened",
         [](BusTraceMetadata& d) { d.checkpoint_origin = CheckpointOrigin{std::string(64, 'e'), 501, 2, 3, 4}; },
         origin},
        {"origin at the window's opening",
         [](BusTraceMetadata& d) { d.checkpoint_origin = CheckpointOrigin{std::string(64, 'e'), 500, 2, 3, 4}; },
         "(no fault)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        BusTraceMetadata data = metadata();
        row.change(data);
        // fault_text gives "(no fault)" when the action returns normally, so the accepted row goes
        // through the same comparison as the refused ones.
        EXPECT_EQ(fault_text([&] { trace.jsonl(data, "cancelled", false); }), row.fault);
    }
    BusTraceMetadata data = metadata();
    data.checkpoint_origin = CheckpointOrigin{std::string(64, 'e'), 500, 2, 3, 4};
    const std::string first_line = lines_of(trace.jsonl(data, "cancelled", false))[0];
    // The origin closes the header line, after the limits. Its numbers 500, 2, 3 and 4 all differ,
    // so fields written in the wrong order would show.
    EXPECT_EQ(first_line.substr(first_line.find("\"limits\"")),
              R"("limits":{"calls":1,"events":60000,"retired":100000,"wall_ms":60000},"checkpoint_origin":{)"
              R"("sha256":"eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee","ticks":500,"frame":2,)"
              R"("native_steps":3,"interpreter_steps":4}})");
}

TEST(BusTraceFile, TheFinalStopFollowsTheLimitReachedAndTheCallersWord) {
    struct Row {
        const char* name;
        BusTraceLimits limits;
        unsigned steps;
        const char* stop;
        bool allow_complete;
        std::string written;  // the final line's stop and completeness, or the fault
    };
    // With completion allowed, a caller who names a limit gets the limit really reached:
    // "call-limit" turns into "retirement-limit" when that came first, and into "cancelled" when
    // none was reached. A caller's "cancelled" stands even then. Without completion the caller's
    // word is written as given, but it must be an incomplete stop: "cancelled" and "wall-limit"
    // pass, "call-limit" and "bogus" fault.
    const Row rows[] = {
        {"call limit reached", limits(2), 2, "call-limit", true, R"("stop":"call-limit","complete":true)"},
        {"call limit reached, completion not allowed", limits(2), 2, "call-limit", false,
         "invalid incomplete bus trace stop"},
        {"call limit reached, caller cancels", limits(2), 2, "cancelled", false,
         R"("stop":"cancelled","complete":false)"},
        {"caller's word not a limit", limits(2), 2, "cancelled", true, R"("stop":"cancelled","complete":false)"},
        {"no limit reached", limits(3), 2, "call-limit", true, R"("stop":"cancelled","complete":false)"},
        {"caller's incomplete stop", limits(3), 2, "wall-limit", false, R"("stop":"wall-limit","complete":false)"},
        {"caller's unknown stop", limits(3), 2, "bogus", false, "invalid incomplete bus trace stop"},
        {"retirement limit reached", limits(3, 60000, 2), 2, "call-limit", true,
         R"("stop":"retirement-limit","complete":true)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        GuestMachine m;
        // Three NOPs for two steps, so the run stays inside the code that was put there. Each NOP
        // counts as one call and one retired instruction, which is how limits(3, 60000, 2) meets
        // its retirement limit first.
        put_code(m, {0xEA, 0xEA, 0xEA});
        BusTrace trace(row.limits);
        trace.attach(m.bus, m.cpu);
        run(m, row.steps);
        trace.detach();
        std::string written;
        const std::string fault = fault_text([&] {
            const std::string text = trace.jsonl(metadata(), row.stop, row.allow_complete);
            // Searching from the end finds the final line. The slice stops before its state
            // object, which leaves just the stop and the completeness.
            const std::size_t begin = text.rfind("\"stop\":");
            written = text.substr(begin, text.find(",\"state\"", begin) - begin);
        });
        EXPECT_EQ(fault == "(no fault)" ? written : fault, row.written);
    }
}

TEST(BusTraceFile, ATraceNeverAttachedIsRefused) {
    // Without attach there is no initial state to write, so jsonl faults instead of producing a
    // trace with no calls.
    BusTrace trace(limits(1));
    EXPECT_EQ(fault_text([&] { trace.jsonl(metadata(), "call-limit", true); }), "bus trace was never attached");
}

// A disc-origin observer slot used as a hook into the middle of a step.
class StoreHook : public detail::DiscOriginHooks {
public:
    // The callback runs inside step(), at the moment of a store, when the trace's call has begun
    // and not yet ended. The other observer events are ignored.
    explicit StoreHook(std::function<void()> on_write) : on_write_(std::move(on_write)) {}
    void read(std::uint32_t, std::uint8_t, std::optional<std::uint64_t>) override {}
    void write(std::uint32_t, std::uint8_t) override { on_write_(); }
    void invalidate(std::uint32_t, std::uint64_t) override {}
    void step_opened() override {}
    void step_finished(Exit) override {}
    void step_abandoned() override {}

private:
    std::function<void()> on_write_;
};

// Ties the observer slot to a scope. The slot is given the hook's address, so it has to be cleared
// before the hook is destroyed; declaring this object after the hook ensures that order, even when
// an assertion leaves the test early.
struct HookAttached {
    HookAttached(StoreHook& hook, const GuestMachine& m) { detail::attach_disc_origin(&hook, &m.bus, &m.cpu); }
    ~HookAttached() { detail::attach_disc_origin(nullptr, nullptr, nullptr); }
};

TEST(BusTraceFile, AnOpenCallCannotBeSerialized) {
    GuestMachine m;
    put_code(m, {0x85, 0x10});
    BusTrace trace(limits(2));
    std::string inside;
    // The fault is caught within the callback, so it does not travel out through step(). Had the
    // store not reached the hook, `inside` would stay empty and the comparison would fail.
    StoreHook hook([&] { inside = fault_text([&] { trace.jsonl(metadata(), "call-limit", true); }); });
    HookAttached attached(hook, m);
    trace.attach(m.bus, m.cpu);
    run(m, 1);
    EXPECT_EQ(inside, "cannot serialize an open bus trace call");
}

TEST(BusTraceFile, AnEndDigestThatCouldNotBeTakenIsWrittenNullWithTheFaultStop) {
    GuestMachine m;
    put_code(m, {0x85, 0x10, 0xEA});
    std::unique_ptr<std::uint8_t[]> taken;
    // Work RAM vanishes after the store, before the call ends.
    StoreHook hook([&] { taken = std::move(m.bus.memory); });
    BusTrace trace(limits(2));
    {
        // The block ends the hook's attachment after one step, so it cannot take the memory away
        // again once it has been put back.
        HookAttached attached(hook, m);
        trace.attach(m.bus, m.cpu);
        run(m, 1);
    }
    // The NOP is fetched from this same memory, so it must be back before the next step runs.
    m.bus.memory = std::move(taken);
    run(m, 1);
    // There is still one call after the second step, though the limit is two: the failed digest
    // stopped the trace and detached it, so the NOP went unrecorded.
    ASSERT_EQ(trace.calls().size(), 1u);
    EXPECT_EQ(trace.calls()[0].end_wram_sha256, "");
    EXPECT_EQ(trace.stop(), "fault");
    EXPECT_FALSE(trace.attached());
    // The missing digest is an empty string in the call record and null in the file, both at the
    // call's end and in the final line. The recorded fault also overrides the caller's
    // "call-limit" with completion allowed.
    const std::vector<std::string> lines = lines_of(trace.jsonl(metadata(), "call-limit", true));
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_NE(lines[4].find(R"("ticks":12,"wram_sha256":null},"retired":1)"), std::string::npos) << lines[4];
    EXPECT_NE(lines[5].find(R"("stop":"fault","complete":false,)"), std::string::npos) << lines[5];
    EXPECT_NE(lines[5].find(R"("wram_sha256":null}})"), std::string::npos) << lines[5];
}

TEST(BusTraceFile, TheLargestWindowFitsTheAdmissionBounds) {
    GuestMachine m;
    // TIN $2000, $3000, 29997: 3 pushes, 2 x 29997 moves, 3 pulls; then BRA
    // to itself for the remaining calls.
    put_code(m, {0xD3, 0x00, 0x20, 0x00, 0x30, 0x2D, 0x75, 0x80, 0xFE});
    // The first call alone makes 3 + 2 x 29997 + 3 = 60000 accesses. The 9999 branches add calls
    // but no events, so both limits are filled to the last entry.
    BusTrace trace(limits(10000, 60000));
    trace.attach(m.bus, m.cpu);
    run(m, 10000);
    ASSERT_EQ(trace.events().size(), 60000u);
    ASSERT_EQ(trace.calls().size(), 10000u);
    // An event limit that is exactly full is not a stop. The call limit is full too, yet stop() is
    // still empty: jsonl works out "call-limit" when it builds the final line.
    EXPECT_EQ(trace.stop(), "");
    const std::string text = trace.jsonl(metadata(), "call-limit", true);
    // One header, one initial line, 10000 call-begins, 60000 accesses, 10000 call-ends and one
    // final line make 80003.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 80003);
    EXPECT_NE(text.find(R"("stop":"call-limit","complete":true)"), std::string::npos);
}

class BusTraceWrite : public ::testing::Test {
protected:
    // The single recorded call fills the limit of one, so "call-limit" with completion allowed is
    // a valid ending in the tests below.
    void SetUp() override {
        put_code(m_, {0x85, 0x10});
        trace_.attach(m_.bus, m_.cpu);
        run(m_, 1);
    }
    static std::string read_file(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    test::ScratchDir scratch_;

    // Initialised from scratch_, so it has to be declared after it.
    fs::path dir_ = scratch_.path();
    GuestMachine m_;
    // Declared after m_, so it is destroyed first, while the bus and CPU it was attached to still
    // exist.
    BusTrace trace_{limits(1)};
};

TEST_F(BusTraceWrite, WritesTheTextToANewFile) {
    const fs::path path = dir_ / "trace.jsonl";
    trace_.write(path, metadata(), "call-limit", true);
    // Serializing does not change the trace, so a second jsonl call gives the same text to compare
    // with.
    EXPECT_EQ(read_file(path), trace_.jsonl(metadata(), "call-limit", true));
}

TEST_F(BusTraceWrite, NeverReplacesOrFollowsWhatIsAlreadyThere) {
    const std::string refused = "cannot exclusively create bus trace; choose a new file";
    const fs::path existing = dir_ / "existing";
    // The temporary stream closes at the end of this statement, so the content is on disk before
    // write() meets the file.
    std::ofstream(existing) << "keep";
    EXPECT_EQ(fault_text([&] { trace_.write(existing, metadata(), "call-limit", true); }), refused);
    EXPECT_EQ(read_file(existing), "keep");

    const fs::path link = dir_ / "link";
    const fs::path target = dir_ / "target";
    // The link dangles on purpose. An ordinary create would follow it and make the target, so the
    // target's absence afterwards shows that the link was not followed.
    fs::create_symlink(target, link);
    EXPECT_EQ(fault_text([&] { trace_.write(link, metadata(), "call-limit", true); }), refused);
    EXPECT_FALSE(fs::exists(target));

    // A missing parent directory gets the same message, and write() does not create the directory.
    EXPECT_EQ(fault_text([&] { trace_.write(dir_ / "missing" / "trace", metadata(), "call-limit", true); }),
              refused);
}

TEST_F(BusTraceWrite, ATextThatCannotBeBuiltCreatesNothing) {
    const fs::path path = dir_ / "trace.jsonl";
    BusTraceMetadata bad = metadata();
    // The identity check fails while the text is being built. That no file exists afterwards shows
    // that the text is complete before the file is created.
    bad.revision = "short";
    EXPECT_EQ(fault_text([&] { trace_.write(path, bad, "call-limit", true); }),
              "bus trace requires exact producer/fixture SHA identities");
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(BusTraceWrite, AShortWriteLeavesThePartialFileAndSaysSo) {
    const fs::path path = dir_ / "trace.jsonl";
    // The process may not grow a file past 100 bytes while this runs.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ ends the process when a write passes the size limit. With the signal
    // ignored the write fails with an error instead, which the code under test can report.
    const auto previous = signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
    // again without special rights.
    small.rlim_cur = 100;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const std::string fault = fault_text([&] { trace_.write(path, metadata(), "call-limit", true); });
    // The limit and the signal handler are restored before the checks, so that nothing written to
    // a file afterwards, such as a test log, is held to 100 bytes.
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, previous);
    EXPECT_EQ(fault, "bus trace write failed; partial new file retained");
    // The first 100 bytes stay on disk exactly as they stand in the full text; the failed write
    // does not remove the file.
    EXPECT_EQ(read_file(path), trace_.jsonl(metadata(), "call-limit", true).substr(0, 100));
}

}  // namespace
}  // namespace kov
