// The title-adapter runtime: the inert runtime of a program without an
// adapter, every construction check of a compiled adapter's declaration, canonical
// settings and the binding digest, the status object, and the checkpoint
// blob with its restore limits. Expected digests come from
// tests/diagnostics/reference/title_digests.py.

#include "diagnostics/title_adapter_runtime.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "platform/fault.hpp"
#include "tests/diagnostics/support/test_title_adapter.hpp"
#include "tests/support/fault_text.hpp"

namespace kov {
namespace {

using test::fault_text;
using test::test_title_adapter;

// The largest value a 64-bit counter can hold. The restore cases use it to reach the sums and
// products that no longer fit.
constexpr std::uint64_t max_u64 = std::numeric_limits<std::uint64_t>::max();
// SHA-256 of sixteen zero bytes, the state an enhanced runtime of the test adapter starts with.
// The status text must show it before any handler has run.
const std::string zero_state_sha256 = "374708fff7719dd5979ec875d56cd2286f6d3cf7ec317a3b25632aab28ec37bb";

// A null specification is how a program without an adapter builds its runtime. Every accessor must
// still answer, and the status text is the short form: it has no id, manifest, binding, settings
// or state fields, since there is no declaration to take them from.
TEST(TitleAdapterRuntime, InertRuntimeHasNothingBoundAndZeroStatistics) {
    const TitleAdapterRuntime runtime(nullptr, "pristine", "");
    EXPECT_FALSE(runtime.compiled());
    EXPECT_FALSE(runtime.enabled());
    EXPECT_EQ(runtime.canonical_settings(), "");
    EXPECT_EQ(runtime.binding_digest(), "");
    EXPECT_EQ(runtime.last_audit_json(), "");
    EXPECT_TRUE(runtime.checkpoint_state().empty());
    EXPECT_TRUE(runtime.state().empty());
    EXPECT_EQ(runtime.stats(), TitleAdapterStats{});
    EXPECT_EQ(runtime.status_json(),
              "{\"schema\":1,\"compiled\":false,\"mode\":\"pristine\",\"matched_events\":0,"
              "\"transactions\":0,\"ram_bytes_changed\":0,\"register_writes\":0}");
    // An empty blob has to pass, because it is what checkpoint_state() of this same runtime
    // returns. A checkpoint it wrote can therefore be restored into it.
    EXPECT_EQ(fault_text([&] { runtime.validate_restore({}); }), "(no fault)");
    // One zero byte is enough for a refusal: what counts is that the blob is not empty, not what
    // it holds.
    const std::vector<std::uint8_t> one_byte = {0};
    EXPECT_EQ(fault_text([&] { runtime.validate_restore(one_byte); }), "pristine title mode refuses adapter state");
}

// Mode names are compared exactly, so a capital or a trailing space is refused. The last case has
// both a bad mode and a setting and expects the mode message, which fixes the order: the mode is
// checked before the missing adapter is reported.
TEST(TitleAdapterRuntime, WithoutAnAdapterOnlyPristineWithEmptySettingsIsAccepted) {
    struct Case {
        const char* mode;
        const char* settings;
        const char* expected;
    };
    const Case cases[] = {
        {"enhanced", "", "consumer has no title adapter"},
        {"pristine", "x=1", "consumer has no title adapter"},
        {"Pristine", "", "title adapter mode requires pristine or enhanced"},
        {"pristine ", "", "title adapter mode requires pristine or enhanced"},
        {"", "x=1", "title adapter mode requires pristine or enhanced"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " / " + c.settings);
        // Construction is expected to throw for each case, so reaching the statement after it is a
        // failure in itself. Only Fault is caught; an exception of another type leaves the test
        // body and is reported by the test framework.
        try {
            TitleAdapterRuntime runtime(nullptr, c.mode, c.settings);
            ADD_FAILURE() << "accepted";
        } catch (const Fault& e) {
            EXPECT_STREQ(e.what(), c.expected);
        }
    }
}

// Each case takes the valid test adapter and breaks one thing, so the message it gets can be
// traced to that one check. Limits come in pairs, the last accepted value beside the first refused
// one, such as 4096 and 4097 state bytes.
TEST(TitleAdapterRuntime, EachDeclarationCheckHasItsMessage) {
    const std::string declaration_fault = "invalid title adapter specification";
    const std::string setting_fault = "invalid title adapter setting specification";
    const std::string event_fault = "invalid title adapter event specification";
    const std::string duplicate_event = "duplicate title adapter event";
    // Builds n settings named s0, s1 and so on, each with the range 0 to 1 and the default 0.
    // Distinct names keep the duplicate check quiet, so only the number of settings can cause a
    // refusal.
    auto many_settings = [](std::size_t n) {
        std::vector<TitleSettingSpec> settings;
        for (std::size_t i = 0; i < n; ++i) settings.push_back({std::string("s").append(std::to_string(i)), 0, 1, 0});
        return settings;
    };
    // Builds n events whose names and program counters both follow the index. All else is equal
    // between them, so the differing pc is what stops the duplicate-site check from firing before
    // the count limit is reached. Each source is the single byte EA, a complete one-byte
    // instruction.
    auto many_events = [](std::size_t n) {
        std::vector<TitleEventSpec> events;
        for (std::size_t i = 0; i < n; ++i) {
            events.push_back({std::string("e").append(std::to_string(i)), static_cast<std::uint16_t>(i),
                              test::mpr_bank80, 0, {0xEA}});
        }
        return events;
    };
    struct Case {
        const char* name;
        // Edits a specification made afresh for the case. The edit happens before construction,
        // because the checks under test run in the runtime's constructor.
        std::function<void(TitleAdapterSpec&)> change;
        std::string expected;
    };
    // The first case changes nothing and must pass; without it, a fault in the test adapter itself
    // could make the refusals below pass for the wrong reason. The source cases tie the byte count
    // to the opcode: JSR (20) needs three bytes, so {20, 00} is refused, while BRK is accepted
    // with the byte that follows it.
    const Case cases[] = {
        {"the test adapter", [](TitleAdapterSpec&) {}, "(no fault)"},
        {"empty id", [](TitleAdapterSpec& s) { s.id = ""; }, declaration_fault},
        {"id with a capital", [](TitleAdapterSpec& s) { s.id = "Test"; }, declaration_fault},
        {"id starting with a digit", [](TitleAdapterSpec& s) { s.id = "9test"; }, declaration_fault},
        {"id starting with '_'", [](TitleAdapterSpec& s) { s.id = "_test"; }, declaration_fault},
        {"id with a dot", [](TitleAdapterSpec& s) { s.id = "te.st"; }, declaration_fault},
        {"id of 64 characters", [](TitleAdapterSpec& s) { s.id = "a" + std::string(62, '_') + "-"; }, "(no fault)"},
        {"id of 65 characters", [](TitleAdapterSpec& s) { s.id = std::string(65, 'a'); }, declaration_fault},
        {"manifest upper case",
         [](TitleAdapterSpec& s) { s.manifest_sha256 = std::string(63, '0') + "A"; }, declaration_fault},
        {"manifest of 63 characters", [](TitleAdapterSpec& s) { s.manifest_sha256.pop_back(); }, declaration_fault},
        {"4096 state bytes", [](TitleAdapterSpec& s) { s.state_bytes = 4096; }, "(no fault)"},
        {"4097 state bytes", [](TitleAdapterSpec& s) { s.state_bytes = 4097; }, declaration_fault},
        {"no handler", [](TitleAdapterSpec& s) { s.handler = nullptr; }, declaration_fault},
        {"32 settings", [&](TitleAdapterSpec& s) { s.settings = many_settings(32); }, "(no fault)"},
        {"33 settings", [&](TitleAdapterSpec& s) { s.settings = many_settings(33); }, declaration_fault},
        {"no event", [](TitleAdapterSpec& s) { s.events.clear(); }, declaration_fault},
        {"256 events", [&](TitleAdapterSpec& s) { s.events = many_events(256); }, "(no fault)"},
        {"257 events", [&](TitleAdapterSpec& s) { s.events = many_events(257); }, declaration_fault},
        {"setting name", [](TitleAdapterSpec& s) { s.settings[1].name = "B"; }, setting_fault},
        {"setting minimum above maximum", [](TitleAdapterSpec& s) { s.settings[0] = {"a", 1, 0, 0}; }, setting_fault},
        {"default below minimum", [](TitleAdapterSpec& s) { s.settings[0] = {"a", 0, 2, -1}; }, setting_fault},
        {"default above maximum", [](TitleAdapterSpec& s) { s.settings[0] = {"a", 0, 2, 3}; }, setting_fault},
        {"one-value setting", [](TitleAdapterSpec& s) { s.settings[0] = {"a", 7, 7, 7}; }, "(no fault)"},
        // Sorting puts the two "a" next to each other.
        {"repeated setting name", [](TitleAdapterSpec& s) { s.settings.push_back({"a", 0, 1, 0}); }, setting_fault},
        {"event name", [](TitleAdapterSpec& s) { s.events[1].name = "store a"; }, event_fault},
        {"selector 15", [](TitleAdapterSpec& s) { s.events[1].selector = 15; }, "(no fault)"},
        {"selector 16", [](TitleAdapterSpec& s) { s.events[1].selector = 16; }, event_fault},
        {"empty source", [](TitleAdapterSpec& s) { s.events[1].source.clear(); }, event_fault},
        {"eight source bytes",
         [](TitleAdapterSpec& s) { s.events[1].source = {0x73, 0, 0, 0, 0, 0, 0, 0}; }, event_fault},
        {"block transfer of seven bytes",
         [](TitleAdapterSpec& s) { s.events[1].source = {0x73, 0, 0, 0, 0, 0, 0}; }, "(no fault)"},
        {"undefined opcode 33", [](TitleAdapterSpec& s) { s.events[1].source = {0x33}; }, event_fault},
        {"undefined opcode FC", [](TitleAdapterSpec& s) { s.events[1].source = {0xFC}; }, event_fault},
        {"JSR with two operand bytes", [](TitleAdapterSpec& s) { s.events[1].source = {0x20, 0x00, 0xE0}; },
         "(no fault)"},
        {"JSR with one operand byte", [](TitleAdapterSpec& s) { s.events[1].source = {0x20, 0x00}; }, event_fault},
        {"BRK with its signature byte", [](TitleAdapterSpec& s) { s.events[1].source = {0x00, 0x00}; }, "(no fault)"},
        {"TST absolute of four bytes", [](TitleAdapterSpec& s) { s.events[1].source = {0x93, 1, 0, 0x20}; },
         "(no fault)"},
        {"repeated event name", [](TitleAdapterSpec& s) { s.events[2].name = "load-a"; }, duplicate_event},
        {"the same site under another name",
         [](TitleAdapterSpec& s) { s.events[2].mpr = test::mpr_bank80; }, duplicate_event},
        {"the same site under another selector",
         [](TitleAdapterSpec& s) {
             // Event 2 shares its pc with event 0 and differs in the bank mapped there. Giving it
             // the mapping of bank 80 makes the two sites equal, which the case above expects to
             // be refused.
             s.events[2].mpr = test::mpr_bank80;
             // The selector is part of what makes a site unique, so 1 against 0 is enough to tell
             // the two events apart again.
             s.events[2].selector = 1;
         },
         "(no fault)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new specification for each case, so that no edit carries over into the next one.
        TitleAdapterSpec spec = test_title_adapter();
        c.change(spec);
        // Empty settings text selects the defaults, so a fault here can only come from the
        // declaration. The runtime is built and dropped inside the lambda; only the outcome of its
        // constructor matters.
        EXPECT_EQ(fault_text([&] { TitleAdapterRuntime runtime(&spec, "enhanced", ""); }), c.expected);
    }
}

// The canonical settings text, or "fault: " and the refusal.
std::string settings_outcome(const TitleAdapterSpec& spec, const char* mode, std::string_view text) {
    // Settings are parsed while the runtime is being constructed, so a refusal arrives as a Fault
    // from the constructor and not from canonical_settings().
    try {
        return TitleAdapterRuntime(&spec, mode, text).canonical_settings();
    } catch (const Fault& fault) {
        // The prefix keeps a refusal from being mistaken for canonical text when a case compares
        // the two as plain strings.
        return std::string("fault: ") + fault.what();
    }
}

// The test adapter has a setting a, with the range -10 to 10 and the default 0, and a setting b
// with the default 5. The cases cover the splitting into assignments, the lookup of the name, and
// then the value.
TEST(TitleAdapterSettings, EachAssignmentRuleHasItsMessage) {
    const std::string invalid = "fault: invalid title adapter setting assignment";
    const std::string bad_value = "fault: invalid or out-of-range title adapter setting";
    struct Case {
        std::string text;
        std::string expected;
    };
    // Three results are easy to break. "a=1," has its own message, apart from the one for an empty
    // piece before a comma. "a=1,a=x" reports the duplicate, so the name is checked before the
    // value is read. And a number must be written in its shortest form: 01, +1 and -0 are refused
    // although each has a value in range, so one value has one spelling.
    const Case cases[] = {
        {"", "a=0,b=5"},
        {"a=1,b=2", "a=1,b=2"},
        {"b=2,a=1", "a=1,b=2"},
        {"b=100", "a=0,b=100"},
        {"a=-10", "a=-10,b=5"},
        {"a=10", "a=10,b=5"},
        {",", invalid},
        {"a=1,,b=2", invalid},
        {",a=1", invalid},
        {"a", invalid},
        {"=1", invalid},
        {"a=", invalid},
        {"a=1,", "fault: empty title adapter setting assignment"},
        {"c=1", "fault: unknown title adapter setting"},
        {"A=1", "fault: unknown title adapter setting"},
        {"a=1,c=1", "fault: unknown title adapter setting"},
        {"a=1,a=1", "fault: duplicate title adapter setting"},
        {"a=1,a=x", "fault: duplicate title adapter setting"},
        {"a=01", bad_value},
        {"a=+1", bad_value},
        {"a=-0", bad_value},
        {"a=-", bad_value},
        {"a= 1", bad_value},
        {"a=1 ", bad_value},
        {"a==1", bad_value},
        {"a=0x1", bad_value},
        {"a=11", bad_value},
        {"a=-11", bad_value},
        {"b=-1", bad_value},
        {"a=9223372036854775808", bad_value},
    };
    const TitleAdapterSpec spec = test_title_adapter();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(settings_outcome(spec, "enhanced", c.text), c.expected);
    }
}

// The setting is as wide as its type, so the declared range refuses nothing and the limits seen
// here are those of reading a signed 64-bit number.
TEST(TitleAdapterSettings, LimitsOfTheTextAndOfSigned64BitValues) {
    TitleAdapterSpec spec = test_title_adapter();
    spec.settings = {{"wide", std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(), 0}};
    // The digits of the minimum, 9223372036854775808, are one more than the largest positive
    // value. A reader that parsed the digits as a signed number and negated afterwards would fail
    // on this line.
    EXPECT_EQ(settings_outcome(spec, "enhanced", "wide=-9223372036854775808"), "wide=-9223372036854775808");
    EXPECT_EQ(settings_outcome(spec, "enhanced", "wide=9223372036854775807"), "wide=9223372036854775807");
    // One below the minimum must be refused and must not wrap round to a large positive value.
    EXPECT_EQ(settings_outcome(spec, "enhanced", "wide=-9223372036854775809"),
              "fault: invalid or out-of-range title adapter setting");

    // 4096 characters are read (and refused for what they say); 4097 are not read at all.
    const std::string at_limit = "wide=1," + std::string(4096 - 7, 'x');
    // "wide=1," is 7 characters and 4089 times 'x' brings the text to 4096. The second piece has
    // no '=', so the message is about its form, which proves that the text was read.
    EXPECT_EQ(settings_outcome(spec, "enhanced", at_limit), "fault: invalid title adapter setting assignment");
    // One more character changes the message to the limit, although the malformed piece is still
    // there: the length is checked before the text is split.
    EXPECT_EQ(settings_outcome(spec, "enhanced", at_limit + "x"), "fault: title adapter settings exceed limit");
}

TEST(TitleAdapterSettings, CanonicalTextListsEverySettingSortedByItsBytes) {
    TitleAdapterSpec spec = test_title_adapter();
    // Declared out of order and with a different default for each, so the expected text shows both
    // the sorting and that every default stayed with its own name. Only ab is assigned, from 2 to
    // 7.
    spec.settings = {{"b", 0, 9, 1}, {"ab", 0, 9, 2}, {"a", 0, 9, 3}, {"a_", 0, 9, 4}, {"a-", 0, 9, 5}};
    // '-' (2D) < '_' (5F) < 'b' (62); a name sorts before its own extensions.
    EXPECT_EQ(settings_outcome(spec, "enhanced", "ab=7"), "a=3,a-=5,a_=4,ab=7,b=1");
    // An adapter may declare no settings at all. Its canonical text is then empty, and any name
    // that is assigned is unknown.
    spec.settings.clear();
    EXPECT_EQ(settings_outcome(spec, "enhanced", ""), "");
    EXPECT_EQ(settings_outcome(spec, "enhanced", "a=1"), "fault: unknown title adapter setting");
}

// Pristine mode judges the values, not whether text was given: "b=5,a=0" spells out the defaults
// in another order and passes, while "b=6" is refused.
TEST(TitleAdapterSettings, PristineModeAcceptsOnlyDefaults) {
    const TitleAdapterSpec spec = test_title_adapter();
    EXPECT_EQ(settings_outcome(spec, "pristine", ""), "a=0,b=5");
    EXPECT_EQ(settings_outcome(spec, "pristine", "b=5,a=0"), "a=0,b=5");
    EXPECT_EQ(settings_outcome(spec, "pristine", "b=6"), "fault: pristine title mode requires default settings");
}

TEST(TitleAdapterRuntime, BindingDigestCoversIdManifestModeAndCanonicalSettings) {
    // From tests/diagnostics/reference/title_digests.py.
    const TitleAdapterSpec spec = test_title_adapter();
    const TitleAdapterRuntime one(&spec, "enhanced", "a=1,b=2");
    // The same assignments in the other order. The digest must agree with the first one because it
    // is taken over the canonical text, "a=1,b=2" in both cases, and not over the text as it was
    // typed.
    const TitleAdapterRuntime other_order(&spec, "enhanced", "b=2,a=1");
    EXPECT_EQ(one.binding_digest(), "51292aa5c2fc605dc50e6ef53e0b81dbc453b8f631f671d6d2badd72bd07809d");
    EXPECT_EQ(other_order.binding_digest(), one.binding_digest());
    EXPECT_EQ(TitleAdapterRuntime(&spec, "enhanced", "").binding_digest(),
              "7091ae359575a72633f617398ebd0625704635ff3073ed2440b37b998f1c3b44");
    // Specification and canonical settings, "a=0,b=5", are the same as in the check before; only
    // the mode differs, and that alone must give another digest.
    EXPECT_EQ(TitleAdapterRuntime(&spec, "pristine", "").binding_digest(),
              "be0d5cce62a7ed73703f475d074114ec9204dcf1e2d0750da1e95893411e105c");
}

// Both runtimes share one specification that declares 16 state bytes. Being compiled in and being
// enabled are separate facts: pristine mode has the first without the second, and then allocates
// no state.
TEST(TitleAdapterRuntime, PristineBindsWithoutStateAndEnhancedHoldsZeroedState) {
    const TitleAdapterSpec spec = test_title_adapter();
    const TitleAdapterRuntime pristine(&spec, "pristine", "");
    EXPECT_TRUE(pristine.compiled());
    EXPECT_FALSE(pristine.enabled());
    EXPECT_TRUE(pristine.state().empty());
    EXPECT_TRUE(pristine.checkpoint_state().empty());
    // The state fields stay in the text even without state: the length is 0 and the digest is that
    // of no bytes. The binding digest is the same value as in the digest test above.
    EXPECT_EQ(pristine.status_json(),
              "{\"schema\":1,\"compiled\":true,\"mode\":\"pristine\",\"id\":\"test-adapter\","
              "\"manifest_sha256\":\"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef\","
              "\"binding_sha256\":\"be0d5cce62a7ed73703f475d074114ec9204dcf1e2d0750da1e95893411e105c\","
              "\"settings\":\"a=0,b=5\",\"state_bytes\":0,"
              "\"state_sha256\":\"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\","
              "\"matched_events\":0,\"transactions\":0,\"ram_bytes_changed\":0,\"register_writes\":0}");

    const TitleAdapterRuntime enhanced(&spec, "enhanced", "a=1,b=2");
    EXPECT_TRUE(enhanced.compiled());
    EXPECT_TRUE(enhanced.enabled());
    EXPECT_EQ(enhanced.state().size(), 16u);
    // Values come as numbers without names, so their positions matter: a is first and b second.
    EXPECT_EQ(enhanced.setting_values(), (std::vector<std::int64_t>{1, 2}));
    EXPECT_EQ(enhanced.status_json(),
              "{\"schema\":1,\"compiled\":true,\"mode\":\"enhanced\",\"id\":\"test-adapter\","
              "\"manifest_sha256\":\"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef\","
              "\"binding_sha256\":\"51292aa5c2fc605dc50e6ef53e0b81dbc453b8f631f671d6d2badd72bd07809d\","
              "\"settings\":\"a=1,b=2\",\"state_bytes\":16,\"state_sha256\":\"" +
                  zero_state_sha256 +
                  "\",\"matched_events\":0,\"transactions\":0,\"ram_bytes_changed\":0,\"register_writes\":0}");
}

// A blob laid out by hand: "KOVTITLE", version, state length, the five
// counters little-endian, then the state.
std::vector<std::uint8_t> blob(const TitleAdapterStats& s, std::uint32_t state_length = 16,
                               std::vector<std::uint8_t> state = std::vector<std::uint8_t>(16, 0)) {
    // Twelve bytes: the eight letters, then version 1 as a four-byte little-endian number. The
    // length field follows at offset 12 and the counters at 16, 24, 32, 40 and 48, so the state
    // starts at offset 56.
    std::vector<std::uint8_t> out = {'K', 'O', 'V', 'T', 'I', 'T', 'L', 'E', 1, 0, 0, 0};
    // Lowest byte first, so a length of 16 is written as 10 00 00 00.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(state_length >> (8 * i)));
    // The order is fixed by the format. Swapping two counters here would still give a blob of the
    // right size, but one with other meanings.
    for (const std::uint64_t v :
         {s.matched_events, s.transactions, s.ram_bytes_changed, s.register_writes, s.consumed_retirements}) {
        for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    // The state is appended whatever state_length says, so that a case can make the two disagree.
    out.insert(out.end(), state.begin(), state.end());
    return out;
}

TEST(TitleAdapterRestore, BlobLayoutAndTheRoundTrip) {
    const TitleAdapterSpec spec = test_title_adapter();
    TitleAdapterRuntime runtime(&spec, "enhanced", "");
    // Values that pass the limits: 3 transactions among 5 matched events, 700 changed bytes
    // against 3 times 4096, and 2 register writes against 3 times 4. The last counter has eight
    // different bytes, so a wrong byte order would show.
    const TitleAdapterStats stats{5, 3, 700, 2, 0x0102030405060708};
    std::vector<std::uint8_t> state(16);
    // F0 to FF, each byte different, so that a shifted or partly copied state cannot compare
    // equal.
    for (std::size_t i = 0; i < state.size(); ++i) state[i] = static_cast<std::uint8_t>(0xF0 + i);
    const std::vector<std::uint8_t> bytes = blob(stats, 16, state);
    ASSERT_EQ(bytes.size(), 72u);
    // Validation is const and only judges the blob; the commit after it is what writes. Validating
    // first is what lets a caller refuse a blob before anything has changed.
    runtime.validate_restore(bytes);
    runtime.commit_restore(bytes);
    EXPECT_EQ(runtime.stats(), stats);
    EXPECT_EQ(std::vector<std::uint8_t>(runtime.state().begin(), runtime.state().end()), state);
    // Writing the restored runtime out again must give the same 72 bytes, which ties the writer to
    // the layout that blob() spells out by hand.
    EXPECT_EQ(runtime.checkpoint_state(), bytes);

    // A runtime that is not enabled ignores a commit.
    TitleAdapterRuntime pristine(&spec, "pristine", "");
    // The same call that changed the enhanced runtime does nothing here and raises no fault,
    // whereas validate_restore() of a pristine runtime refuses these bytes.
    pristine.commit_restore(bytes);
    EXPECT_EQ(pristine.stats(), TitleAdapterStats{});
    EXPECT_TRUE(pristine.state().empty());
}

TEST(TitleAdapterRestore, FramingAndCounterLimitsAtTheirEdges) {
    const std::string unsupported = "unsupported title adapter checkpoint state";
    const std::string inconsistent = "inconsistent title adapter checkpoint counters";
    const std::uint64_t huge = std::uint64_t{1} << 62;  // times 4 or 4096 no longer fits in 64 bits
    // Takes the vector by value, so the edit is made to a copy and the shared good blob stays as
    // it is.
    auto with = [](std::vector<std::uint8_t> b, std::size_t at, std::uint8_t value) {
        b[at] = value;
        return b;
    };
    // Every counter is at its upper limit: one transaction allows 4096 changed bytes and 4
    // register writes, there are as many transactions as matched events, and as many of those as
    // consumed retirements. Raising one number is then enough to break one rule.
    const std::vector<std::uint8_t> good = blob({1, 1, 4096, 4, 1});
    std::vector<std::uint8_t> longer = good;
    longer.push_back(0);
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::string expected;
    };
    // With huge = 2^62 transactions, 4 times that is 2^64, which does not fit, so no bound applies
    // and even the maximum passes. With 2^62 - 1 the product is 2^64 - 4, which still fits, so
    // 2^64 - 3 register writes are one too many. A length of 15 with 15 bytes agrees with itself,
    // but not with the 16 bytes the adapter declares.
    const Case cases[] = {
        {"one transaction of 4096 bytes and four registers", good, "(no fault)"},
        {"empty", {}, unsupported},
        {"one byte short", std::vector<std::uint8_t>(good.begin(), good.end() - 1), unsupported},
        {"one byte long", longer, unsupported},
        {"magic", with(good, 7, 'e'), unsupported},
        {"version 2", with(good, 8, 2), unsupported},
        {"version 0", with(good, 8, 0), unsupported},
        {"state length 15", blob({1, 1, 0, 0, 1}, 15), unsupported},
        {"state length 15 with 15 bytes", blob({1, 1, 0, 0, 1}, 15, std::vector<std::uint8_t>(15)), unsupported},
        {"4097 bytes in one transaction", blob({1, 1, 4097, 4, 1}), inconsistent},
        {"five register writes in one", blob({1, 1, 4096, 5, 1}), inconsistent},
        {"8192 bytes in two", blob({2, 2, 8192, 8, 2}), "(no fault)"},
        {"transactions above matched events", blob({1, 2, 0, 0, 5}), inconsistent},
        {"matched events above retirements", blob({6, 2, 0, 0, 5}), inconsistent},
        {"changed bytes without a transaction", blob({1, 0, 1, 0, 1}), inconsistent},
        {"register writes without a transaction", blob({1, 0, 0, 1, 1}), inconsistent},
        {"matched events without a change", blob({9, 0, 0, 0, 9}), "(no fault)"},
        {"products beyond 64 bits apply no bound", blob({huge, huge, max_u64, max_u64, max_u64}), "(no fault)"},
        {"the largest product that fits still bounds",
         blob({huge - 1, huge - 1, 0, (huge - 1) * 4 + 1, max_u64}), inconsistent},
    };
    const TitleAdapterSpec spec = test_title_adapter();
    const TitleAdapterRuntime runtime(&spec, "enhanced", "");
    const TitleAdapterRuntime pristine(&spec, "pristine", "");
    // Each blob goes to both runtimes. Because validate_restore() changes nothing, one pair of
    // them serves for all the cases.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fault_text([&] { runtime.validate_restore(c.bytes); }), c.expected);
        // A pristine runtime does not look inside the blob: the good one is refused with the same
        // message as the malformed ones, and only the empty one passes.
        const std::string pristine_expected =
            c.bytes.empty() ? "(no fault)" : "pristine title mode refuses adapter state";
        EXPECT_EQ(fault_text([&] { pristine.validate_restore(c.bytes); }), pristine_expected);
    }
}

TEST(TitleAdapterRestore, RetirementsOfTheRestoredProcessorBoundTheConsumedCount) {
    const std::string exceed = "title adapter checkpoint counters exceed guest retirements";
    const TitleAdapterSpec spec = test_title_adapter();
    const TitleAdapterRuntime runtime(&spec, "enhanced", "");
    // One matched event and a consumed count of 10, the number that the two retirement counts must
    // reach together.
    const std::vector<std::uint8_t> bytes = blob({1, 0, 0, 0, 10});
    // 6 + 4 = 10 equals the consumed count and is allowed; with 6 + 3 = 9 the checkpoint would
    // have consumed an instruction that the processor never retired.
    EXPECT_EQ(fault_text([&] { runtime.validate_restore(bytes, 6, 4); }), "(no fault)");
    EXPECT_EQ(fault_text([&] { runtime.validate_restore(bytes, 6, 3); }), exceed);
    // The sum of these two counts does not fit in 64 bits. That is reported with the same message
    // and not as an overflow.
    EXPECT_EQ(fault_text([&] { runtime.validate_restore(bytes, max_u64, 1); }), exceed);
    // A total at the very top of the range is still valid as long as the sum fits, and equality is
    // accepted there too.
    EXPECT_EQ(fault_text([&] { runtime.validate_restore(blob({1, 0, 0, 0, max_u64}), max_u64, 0); }),
              "(no fault)");
    // The first form's refusal comes first.
    EXPECT_EQ(fault_text([&] { runtime.validate_restore(blob({1, 2, 0, 0, 10}), 0, 0); }),
              "inconsistent title adapter checkpoint counters");
    const TitleAdapterRuntime pristine(&spec, "pristine", "");
    // Without state there is no consumed count to compare, so two zero totals are accepted.
    EXPECT_EQ(fault_text([&] { pristine.validate_restore({}, 0, 0); }), "(no fault)");
}

// commit_restore() checks the size itself, even when validate_restore() was not called first. The
// check has to come before the first write, since a fault halfway would leave the counters of one
// checkpoint beside the state of another.
TEST(TitleAdapterRestore, ACommitRefusesABlobOfAnotherSizeAndKeepsTheRuntime) {
    const TitleAdapterSpec spec = test_title_adapter();
    TitleAdapterRuntime runtime(&spec, "enhanced", "");
    std::vector<std::uint8_t> short_blob = blob({1, 0, 0, 0, 1});
    // 71 bytes in place of 72: the header and counters are whole and only the last state byte is
    // missing.
    short_blob.pop_back();
    EXPECT_EQ(fault_text([&] { runtime.commit_restore(short_blob); }), "unsupported title adapter checkpoint state");
    EXPECT_EQ(runtime.stats(), TitleAdapterStats{});
    EXPECT_EQ(runtime.state().size(), 16u);
}

}  // namespace
}  // namespace kov
