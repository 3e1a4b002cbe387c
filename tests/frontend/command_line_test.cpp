// Boot forms, argument counts, the usage text and option collection.

#include "frontend/command_line.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/fault.hpp"

namespace kov {
namespace {

using Args = std::vector<std::string>;

// Eight words with the program name, so the options begin at index 8 and whole name and value
// pairs keep the count even.
const Args raw_form = {"kov-headless", "image.bin", "0x100000", "0x4000",
                       "255,248,128,129,130,131,132,0", "100", "1000", "hybrid"};
// Seven words, one fewer than the raw form, so whole option pairs keep the count odd. The first
// argument decides which of the two counts applies.
const Args system_card_form = {"kov-headless", "--system-card-reset", "super", "syscard.pce", "100",
                               "1000", "native"};
const Args hucard_form = {"kov-headless", "--hucard-reset", "sf2", "game.pce", "100", "1000",
                          "native"};

// `base` followed by `pairs` distinct option pairs, skipping --bios.
Args with_pairs(Args base, std::size_t pairs) {
    // Names are taken in table order, so none repeats. The table must hold at least 52 names
    // besides --bios: if it ran out early, the result would be shorter than the row's name says
    // and the 52-pair rows would no longer test the limit.
    for (const auto& spec : option_table) {
        if (pairs == 0) {
            break;
        }
        // The System Card form refuses an explicit --bios, so leaving it out lets the same helper
        // extend each of the three forms.
        if (spec.name == "--bios") {
            continue;
        }
        base.emplace_back(spec.name);
        // The same dummy value goes to each option, and the rows with 51 such pairs are still
        // accepted. Parsing the command line therefore does not judge option values.
        base.emplace_back("v");
        // Counted down only after a pair is added, so the skipped --bios does not use up one of
        // the requested pairs.
        --pairs;
    }
    return base;
}

// Takes base by value and returns the extended copy, which leaves the shared form constants
// unchanged for the other rows.
Args plus(Args base, const Args& more) {
    base.insert(base.end(), more.begin(), more.end());
    return base;
}

// Puts the ways a parse can end on one scale: usage is an empty result, fault is a thrown Fault,
// and the remaining three are the boot forms.
enum class Expect { usage, raw, system_card, hucard, fault };

struct Outcome {
    Expect kind;
    // Filled only for a fault. The other outcomes leave it empty, so a table row can compare kind
    // and message without special cases.
    std::string message;
};

// Turns the optional result, the form and the exception into one comparable value. Only Fault is
// caught; another exception type leaves this function and fails the test that called it.
Outcome parse(const Args& args) {
    try {
        const auto line = parse_command_line(args);
        if (!line) {
            return {Expect::usage, ""};
        }
        // There is no default branch. A form outside the three listed falls through to the last
        // return, whose message matches no table row and so shows up as a failure.
        switch (line->form) {
        case BootForm::raw_payload:
            return {Expect::raw, ""};
        case BootForm::system_card_reset:
            return {Expect::system_card, ""};
        case BootForm::hucard_reset:
            return {Expect::hucard, ""};
        }
    } catch (const Fault& e) {
        return {Expect::fault, e.what()};
    }
    return {Expect::fault, "unreachable"};
}

TEST(BootForms, ArgumentCountsAndTheFirstArgumentChooseTheForm) {
    // Seven words is the full count of the reset forms, but the first argument here is image.bin
    // and not a form word, so the raw count of eight still applies and the answer is usage.
    const Args short_raw(raw_form.begin(), raw_form.end() - 1);
    struct Case {
        const char* name;
        Args args;
        Expect kind;
        const char* message;
    };
    // The limit is 51 pairs on top of the form's own words: the raw form accepts 8 + 2 * 51 = 110
    // and refuses 112, the System Card form accepts 7 + 102 = 109 and refuses 111. A lone extra
    // word breaks the pairing and gives usage. A miscased form word such as --HuCard-reset is
    // simply the image path of an eight-word raw command. The count is judged first, so a six-word
    // HuCard command with profile none gives usage and not the profile fault.
    const Case cases[] = {
        {"no arguments at all", {}, Expect::usage, ""},
        {"only the program path", {"kov-headless"}, Expect::usage, ""},
        {"raw form one short (argc 7)", short_raw, Expect::usage, ""},
        {"raw form complete (argc 8)", raw_form, Expect::raw, ""},
        {"raw form with a lone word (argc 9)", plus(raw_form, {"--hidden"}), Expect::usage, ""},
        {"raw form with one pair (argc 10)", with_pairs(raw_form, 1), Expect::raw, ""},
        {"raw form with 51 pairs (argc 110)", with_pairs(raw_form, 51), Expect::raw, ""},
        {"raw form with 51 pairs and a word (argc 111)", plus(with_pairs(raw_form, 51), {"x"}),
         Expect::usage, ""},
        {"raw form with 52 pairs (argc 112)", with_pairs(raw_form, 52), Expect::usage, ""},
        {"System Card form complete (argc 7)", system_card_form, Expect::system_card, ""},
        {"System Card form with a lone word (argc 8)", plus(system_card_form, {"x"}), Expect::usage, ""},
        {"System Card form one short (argc 6)",
         Args(system_card_form.begin(), system_card_form.end() - 1), Expect::usage, ""},
        {"System Card form with 51 pairs (argc 109)", with_pairs(system_card_form, 51),
         Expect::system_card, ""},
        {"System Card form with 52 pairs (argc 111)", with_pairs(system_card_form, 52), Expect::usage, ""},
        {"HuCard form complete (argc 7)", hucard_form, Expect::hucard, ""},
        {"HuCard form with 51 pairs (argc 109)", with_pairs(hucard_form, 51), Expect::hucard, ""},
        {"HuCard form with a lone word (argc 8)", plus(hucard_form, {"x"}), Expect::usage, ""},
        {"form words are case-sensitive",
         {"kov-headless", "--HuCard-reset", "base", "rom", "1", "1", "native", "x"}, Expect::raw, ""},
        {"System Card profile standard",
         {"kov-headless", "--system-card-reset", "standard", "sc", "1", "1", "native"},
         Expect::system_card, ""},
        {"System Card profile in upper case",
         {"kov-headless", "--system-card-reset", "Super", "sc", "1", "1", "native"}, Expect::fault,
         "System Card reset requires standard or super profile"},
        {"System Card profile of a HuCard",
         {"kov-headless", "--system-card-reset", "base", "sc", "1", "1", "native"}, Expect::fault,
         "System Card reset requires standard or super profile"},
        {"System Card profile none",
         {"kov-headless", "--system-card-reset", "none", "sc", "1", "1", "native"}, Expect::fault,
         "System Card reset requires standard or super profile"},
        {"HuCard profile populous",
         {"kov-headless", "--hucard-reset", "populous", "rom", "1", "1", "native"}, Expect::hucard, ""},
        {"HuCard profile none",
         {"kov-headless", "--hucard-reset", "none", "rom", "1", "1", "native"}, Expect::fault,
         "HuCard reset requires an explicit base, sf2 or populous profile"},
        {"count is checked before the profile",
         {"kov-headless", "--hucard-reset", "none", "rom", "1", "1"}, Expect::usage, ""},
        {"--bios is an ordinary option of the raw form", plus(raw_form, {"--bios", "sc.pce"}),
         Expect::raw, ""},
        {"--bios cannot be given in the System Card form",
         plus(system_card_form, {"--bios", "sc.pce"}), Expect::fault,
         "unknown or duplicate optional argument"},
        {"an option given twice with equal values",
         plus(raw_form, {"--hidden", "on", "--hidden", "on"}), Expect::fault,
         "unknown or duplicate optional argument"},
        {"a name differing only in case", plus(raw_form, {"--Hidden", "on"}), Expect::fault,
         "unknown or duplicate optional argument"},
        {"a positional word in a name position", plus(hucard_form, {"native", "x"}), Expect::fault,
         "unknown or duplicate optional argument"},
        {"an unknown name", plus(raw_form, {"--speed", "2"}), Expect::fault,
         "unknown or duplicate optional argument"},
    };
    for (const auto& c : cases) {
        // The row's name is attached to a failure below, which otherwise would show only the
        // shared line of the loop.
        SCOPED_TRACE(c.name);
        const Outcome got = parse(c.args);
        EXPECT_EQ(got.kind, c.kind);
        // One side is a std::string, so this compares the characters and not the pointers.
        EXPECT_EQ(got.message, c.message);
    }
}

TEST(BootForms, PositionalTextsLandInTheirFields) {
    const auto raw = parse_command_line(raw_form);
    // Stops the test here when the result is empty, because the lines below dereference it.
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->image_path, "image.bin");
    // The numeric positions are kept as the text that was typed. Converting them and checking
    // their ranges is not part of this step.
    EXPECT_EQ(raw->load_text, "0x100000");
    EXPECT_EQ(raw->pc_text, "0x4000");
    EXPECT_EQ(raw->mpr_text, "255,248,128,129,130,131,132,0");
    EXPECT_EQ(raw->max_steps_text, "100");
    EXPECT_EQ(raw->max_ticks_text, "1000");
    EXPECT_EQ(raw->tier_text, "hybrid");
    // Both profiles stay none in the raw form. Each reset form sets only its own profile, as the
    // two blocks below check.
    EXPECT_EQ(raw->system_card_profile, SystemCardProfile::none);
    EXPECT_EQ(raw->hucard_profile, HuCardProfile::none);
    // The raw form does not turn its image into a --bios value; the option counts as given only
    // when it is typed.
    EXPECT_FALSE(raw->options.given(option("--bios")));

    const auto sc = parse_command_line(system_card_form);
    ASSERT_TRUE(sc);
    EXPECT_EQ(sc->system_card_profile, SystemCardProfile::super);
    EXPECT_EQ(sc->hucard_profile, HuCardProfile::none);
    EXPECT_EQ(sc->image_path, "syscard.pce");
    // The System Card path is stored twice, as the image path and as the value of --bios. That
    // fits the table above, where typing --bios in this form is refused as a duplicate.
    EXPECT_EQ(sc->options.value(option("--bios")), "syscard.pce");
    EXPECT_EQ(sc->max_steps_text, "100");
    EXPECT_EQ(sc->max_ticks_text, "1000");
    EXPECT_EQ(sc->tier_text, "native");

    const auto hu = parse_command_line(hucard_form);
    ASSERT_TRUE(hu);
    EXPECT_EQ(hu->hucard_profile, HuCardProfile::sf2);
    EXPECT_EQ(hu->image_path, "game.pce");
    // Unlike the System Card form, a HuCard image does not become the --bios value.
    EXPECT_FALSE(hu->options.given(option("--bios")));
}

TEST(BootForms, OptionValuesAreTakenUnchanged) {
    // Words are consumed strictly in pairs, so the word after a name is its value even when it
    // looks like an option. Here --hidden is the value of --input-profile, and the empty string is
    // the value of --title-mode.
    const auto line = parse_command_line(
        plus(raw_form, {"--input-profile", "--hidden", "--title-mode", "", "--bios", "a b"}));
    ASSERT_TRUE(line);
    EXPECT_EQ(line->options.value(option("--input-profile")), "--hidden");
    // Were the value also read as a name, --hidden would count as given and the pairs after it
    // would shift by one word.
    EXPECT_FALSE(line->options.given(option("--hidden")));
    // An empty value is kept as it is. Because value() returns an empty text here, code that must
    // tell it from an absent option needs given().
    EXPECT_EQ(line->options.value(option("--title-mode")), "");
    EXPECT_EQ(line->options.value(option("--bios")), "a b");
}

TEST(UsageText, IsTheNineteenLinesByteForByte) {
    // The adjacent literals join into one string, and each ends in its own newline, the last one
    // included. A changed space, a reordered option or a missing final newline in the usage text
    // fails the comparison, so an edit to the text has to be made here too.
    const std::string expected =
        "usage: kov-headless IMAGE PHYSICAL_LOAD PC MPR_CSV MAX_STEPS MAX_TICKS native|hybrid [--bios RAW_256K_SYSTEM_CARD] [--bram RAW_2048_IMAGE] [--toc KOV_TOC_DESCRIPTOR] [--disc ISO_CHD_OR_CUE] [--libchdr LIBRARY] [--joypad 2|6] [--joypad-region usa|japan] [--multitap off|on] [--buttons MASK_CSV] [--frame-out NEW_PPM_FILE] [--input-script KOV_INPUT_FILE] [--cd-unknown-status fault|vesk-good|nec-invalid] [--video-output snapshot|continuous] [--vdc-access queued|immediate] [--dev-port 0..65535] [--dev-start-paused on|off] [--dev-memory-write on|off] [--wall-seconds 1..86400] [--code-capture NEW_PRIVATE_JSON] [--capture-limit 1..65536] [--code-capture-start-frame N] [--audio-output on|off] [--audio-profile raw|filtered] [--audio-rate 44100|48000] [--audio-timing vesk|legacy] [--audio-out NEW_WAV] [--audio-frames 1..RATE*120]\n"
        "MAX_STEPS: 1..20000000000; tick deadlines remain active.\n"
        "Desktop only: [--window-scale 1..6] [--unthrottled on|off] [--hidden on|off] [--window-capture NEW_PPM]\n"
        "CD drive timing: [--cd-timing fixed|vesk-distance]; fixed is the retained default, distance timing is calibrated only for LBAs 0..333012.\n"
        "Desktop presentation: [--display-mode integer|square|4:3|16:9] [--display-filter nearest|linear] [--display-shader off|sharp|crt|smooth|lcd|mono|crt-mask] [--fullscreen on|off]\n"
        "Software presentation effects: [--display-softness 0..100] [--display-persistence 0..100]\n"
        "Desktop controls: [--input-profile FILE] [--shader-scanline 0..100] [--shader-mask 0..100] [--shader-grid 0..100] [--shader-vignette 0..100] [--shader-brightness 0..200] [--shader-saturation 0..200]\n"
        "CD subchannels: [--cd-subchannel synthesized|captured-q]; captured-q requires original raw P-W media and keeps the existing BRAM port profile.\n"
        "Code capture: [--capture-profile legacy|extended]; default legacy keeps schema1/65536 identities. Extended writes framed schema2 JSONL and permits --capture-limit 1..1048576; requires --code-capture.\n"
        "reset boot: kov-headless --system-card-reset standard|super RAW_256K_SYSTEM_CARD MAX_STEPS MAX_TICKS native|hybrid [same options except --bios] [--arcade-card duo (super only)]\n"
        "BRAM snapshot: [--bram-out NEW_RAW_2048_FILE] exports existing CD backup memory only after successful finalization; never replaces a file.\n"
        "Offline BRAM diagnostic: --checkpoint-bram-export NAME.kovc --checkpoint-bram-sha SHA256 --checkpoint-bram-output NEW_RAW_FILE; requires the exact source checkpoint recipe and exits without execution.\n"
        "Offline typed checkpoint report: --checkpoint-report NAME.kovc --checkpoint-report-sha SHA256; exact source recipe required, JSON only, no restore or execution.\n"
        "Optional native dispatch: [--native-span 1..256]; limits above one require an opted-in stable module. Omission preserves single-step execution.\n"
        "Developer checkpoints: [--checkpoint-dir EXISTING_PRIVATE_DIRECTORY --checkpoint-context REVIEWED_SHA256] [--checkpoint-load BASENAME.kovc]; paused TCP only, exact build/media, fresh-window restore, no BRAM export.\n"
        "Explicit additive continuation: --checkpoint-continuation REVIEWED_PERMIT --checkpoint-continuation-sha SHA256; startup checkpoint load only. --checkpoint-inspect on exposes host identity at paused startup.\n"
        "Reference execution: [--dev-reference on|off]; enabled paused TCP supports bounded reference_frames before first dispatch, retaining exact enabled checkpoint identity.\n"
        "HuCard boot: kov-headless --hucard-reset base|sf2|populous RAW_ROM MAX_STEPS MAX_TICKS native|hybrid [--rom-header none|copier512] [--rom-encoding linear|bit-reversed] [ordinary non-CD options]\n"
        "Software data-access tracing: --bus-trace NEW_PRIVATE_JSONL --bus-trace-calls 1..10000 --bus-trace-events 1..60000 --bus-trace-context SHA256 --bus-trace-source SHA256 --bus-trace-revision GIT40; requires scalar span 1 and regenerated separate-v1 module.\n";
    EXPECT_EQ(usage_text(), expected);
    // Counts the newlines of the expected text, which catches a line lost or split here. Together
    // with the equality above it fixes the line count of the real text as well.
    EXPECT_EQ(std::count(expected.begin(), expected.end(), '\n'), 19);
}

}  // namespace
}  // namespace kov
