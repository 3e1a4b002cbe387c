// The option table: every name, its group, default and host-identity mark,
// the word numbering, and the collected option slots.

#include "frontend/options.hpp"

#include <gtest/gtest.h>

#include <set>

#include "platform/fault.hpp"

namespace kov {
namespace {

// Checks the option table against a second copy of it kept here, then the numbering of option
// words and the slots that hold collected values. The rows are data for the first test alone; the
// other tests name options directly through option() or by their text. The copy is independent on
// purpose: a change to a name, group, default or identity mark in the table fails here until the
// matching row is changed too. No test depends on another, and each builds the state it needs.
struct Row {
    const char* name;
    OptionGroup group;
    const char* default_text;  // nullptr: no default in the table
    bool host_identity;
};

constexpr auto boot = OptionGroup::boot_machine;
constexpr auto desk = OptionGroup::audio_desktop;
constexpr auto dev = OptionGroup::development;

// Every option, written out by hand group by group.
const Row rows[] = {
    {"--bios", boot, nullptr, false},
    {"--bram", boot, nullptr, false},
    {"--bram-out", boot, nullptr, false},
    {"--toc", boot, nullptr, false},
    {"--disc", boot, nullptr, false},
    {"--libchdr", boot, "", false},
    {"--rom-header", boot, "none", true},
    {"--rom-encoding", boot, "linear", true},
    {"--arcade-card", boot, nullptr, true},
    {"--cd-unknown-status", boot, "fault", true},
    {"--cd-timing", boot, "fixed", true},
    {"--cd-subchannel", boot, "synthesized", true},
    {"--video-output", boot, "continuous", true},
    {"--vdc-access", boot, "queued", true},
    {"--joypad", boot, "2", true},
    {"--joypad-region", boot, "usa", true},
    {"--multitap", boot, "off", true},
    {"--buttons", boot, "0", true},
    {"--input-script", boot, nullptr, false},
    {"--frame-out", boot, nullptr, false},
    {"--wall-seconds", boot, nullptr, false},
    {"--native-span", boot, "1", true},
    {"--audio-output", desk, "on", true},
    {"--audio-profile", desk, "raw", true},
    {"--audio-rate", desk, "44100", true},
    {"--audio-timing", desk, "vesk", true},
    {"--audio-out", desk, nullptr, false},
    {"--audio-frames", desk, nullptr, false},
    {"--window-scale", desk, "3", false},
    {"--unthrottled", desk, "off", false},
    {"--hidden", desk, "off", false},
    {"--fullscreen", desk, "off", false},
    {"--window-capture", desk, nullptr, false},
    {"--display-mode", desk, "integer", false},
    {"--display-filter", desk, "nearest", false},
    {"--display-shader", desk, "off", false},
    {"--display-softness", desk, "0", false},
    {"--display-persistence", desk, "0", false},
    {"--input-profile", desk, "", false},
    {"--shader-scanline", desk, "24", false},
    {"--shader-mask", desk, "22", false},
    {"--shader-grid", desk, "26", false},
    {"--shader-vignette", desk, "8", false},
    {"--shader-brightness", desk, "100", false},
    {"--shader-saturation", desk, "100", false},
    {"--dev-port", dev, nullptr, false},
    {"--dev-start-paused", dev, "off", false},
    {"--dev-memory-write", dev, "off", false},
    {"--dev-reference", dev, "off", false},
    {"--checkpoint-dir", dev, nullptr, false},
    {"--checkpoint-context", dev, nullptr, false},
    {"--checkpoint-load", dev, nullptr, false},
    {"--checkpoint-inspect", dev, nullptr, false},
    {"--checkpoint-continuation", dev, nullptr, false},
    {"--checkpoint-continuation-sha", dev, nullptr, false},
    {"--checkpoint-report", dev, nullptr, false},
    {"--checkpoint-report-sha", dev, nullptr, false},
    {"--checkpoint-bram-export", dev, nullptr, false},
    {"--checkpoint-bram-sha", dev, nullptr, false},
    {"--checkpoint-bram-output", dev, nullptr, false},
    {"--code-capture", dev, nullptr, false},
    {"--capture-limit", dev, "16384", false},
    {"--capture-profile", dev, "legacy", false},
    {"--code-capture-start-frame", dev, nullptr, false},
    {"--bus-trace", dev, nullptr, false},
    {"--bus-trace-calls", dev, "256", false},
    {"--bus-trace-events", dev, "60000", false},
    {"--bus-trace-context", dev, nullptr, false},
    {"--bus-trace-source", dev, nullptr, false},
    {"--bus-trace-revision", dev, nullptr, false},
    {"--disc-origin", dev, "off", false},
    {"--title-mode", dev, nullptr, false},
    {"--title-settings", dev, nullptr, false},
    {"--title-audit", dev, nullptr, false},
};

// Proves a one-to-one match by counting: 74 rows that reach 74 different indexes in a table of 74
// entries leave no entry without a row. A new option therefore needs a row here and a change to
// all three counts.
TEST(OptionTable, EveryNameIsFoundWithItsGroupDefaultAndIdentityMark) {
    ASSERT_EQ(std::size(rows), 74u);
    ASSERT_EQ(option_table.size(), 74u);
    std::set<std::uint8_t> seen;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto id = find_option(row.name);
        // An assertion rather than an expectation, because id is dereferenced on the next lines; a
        // failure ends the test at this row.
        ASSERT_TRUE(id);
        seen.insert(id->index);
        const OptionSpec& spec = id->spec();
        EXPECT_EQ(spec.name, row.name);
        EXPECT_EQ(spec.group, row.group);
        EXPECT_EQ(spec.host_identity, row.host_identity);
        // The branch looks at the pointer, not at the text behind it. A row with a text demands
        // that the table has a default and that it matches, and a nullptr row demands that the
        // table has none.
        if (row.default_text) {
            ASSERT_TRUE(spec.default_text);
            EXPECT_EQ(*spec.default_text, row.default_text);
        } else {
            EXPECT_FALSE(spec.default_text);
        }
    }
    // Two rows that reached the same entry would collapse in the set and leave 73 here, even
    // though each row passed its own lookup.
    EXPECT_EQ(seen.size(), 74u);
}

TEST(OptionTable, NamesAreWholeCaseSensitiveTexts) {
    // Near misses of a real name: missing dashes, changed case, a space at either end, a shortened
    // name and a value joined with an equals sign. The last two have the shape of an option but
    // must not be found in this table.
    for (const char* name : {"", "--", "bios", "--BIOS", "--Bios", "--bios ", " --bios", "--bio",
                             "--bios=x", "-bios", "--system-card-reset", "--hucard-reset"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(find_option(name));
    }
}

TEST(OptionTable, WordsCarryTheNumbersOfTheMachineEnumerations) {
    struct Case {
        OptionId id;
        const char* word;
        std::optional<std::size_t> index;
    };
    // The number is the position of the word in its option's list, not its meaning: "6" for
    // --joypad gives 1, and "on" gives 1 for --hidden but 0 for --checkpoint-inspect, which has no
    // "off". Words are compared as text, so "048000" and "0x6" are refused although they could be
    // read as numbers.
    const Case cases[] = {
        {option("--display-mode"), "4:3", 2},
        {option("--display-mode"), "16:9", 3},
        {option("--display-mode"), "4x3", std::nullopt},
        {option("--display-shader"), "crt-mask", 6},
        {option("--display-shader"), "off", 0},
        {option("--display-filter"), "linear", 1},
        {option("--cd-unknown-status"), "nec-invalid", 2},
        {option("--cd-timing"), "vesk-distance", 1},
        {option("--cd-subchannel"), "captured-q", 1},
        {option("--audio-profile"), "filtered", 1},
        {option("--audio-timing"), "legacy", 1},
        {option("--audio-rate"), "48000", 1},
        {option("--audio-rate"), "048000", std::nullopt},
        {option("--joypad"), "6", 1},
        {option("--joypad"), "0x6", std::nullopt},
        {option("--hidden"), "on", 1},
        {option("--hidden"), "ON", std::nullopt},
        {option("--checkpoint-inspect"), "on", 0},
        {option("--checkpoint-inspect"), "off", std::nullopt},
        {option("--arcade-card"), "duo", 0},
        {option("--capture-profile"), "extended", 1},
        {option("--rom-encoding"), "bit-reversed", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.id.spec().name) + " " + c.word);
        // Both sides are optionals, so a word at position 0 and a word that is not accepted stay
        // distinct.
        EXPECT_EQ(word_index(c.id, c.word), c.index);
    }
}

TEST(OptionValues, EachOptionTakesOneValueAndAbsentOnesFallBackToTheDefault) {
    OptionValues values;
    values.collect("--window-scale", "6");
    values.collect("--title-audit", "");
    EXPECT_EQ(values.value(option("--window-scale")), "6");
    EXPECT_EQ(values.value_or_default(option("--window-scale")), "6");
    // Never collected, so the answer comes from the table. For --dev-port, which has no default
    // there, the same call gives nullopt instead of throwing.
    EXPECT_EQ(values.value_or_default(option("--shader-mask")), "22");
    EXPECT_EQ(values.value_or_default(option("--dev-port")), std::nullopt);
    EXPECT_TRUE(values.given(option("--title-audit")));
    EXPECT_FALSE(values.given(option("--dev-port")));

    // The first pair repeats a collected option with the same value and the second with a
    // different one; both are duplicates. The other two are unknown names, and all four share one
    // message.
    for (const auto& [name, value] : std::vector<std::pair<const char*, const char*>>{
             {"--window-scale", "6"}, {"--window-scale", "2"}, {"--Window-scale", "2"}, {"window-scale", "2"}}) {
        SCOPED_TRACE(name);
        try {
            values.collect(name, value);
            ADD_FAILURE() << "collected";
        } catch (const Fault& e) {
            EXPECT_STREQ(e.what(), "unknown or duplicate optional argument");
        }
    }
    // The refused duplicate carried "2"; the slot must still hold the first value.
    EXPECT_EQ(values.value(option("--window-scale")), "6");
}

}  // namespace
}  // namespace kov
