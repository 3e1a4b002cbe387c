// Boot form, argument counts and option collection.

#include "frontend/command_line.hpp"

#include "frontend/option_words.hpp"
#include "platform/fault.hpp"

namespace kov {

namespace {

// The program path plus each form's positional arguments.
constexpr std::size_t raw_payload_minimum = 8;
// Program path, form option, profile, image, two run limits and tier. This is also the index of
// the first option name, so it has to agree with the positions read in parse_command_line().
constexpr std::size_t reset_minimum = 7;
// Caps the raw form at 8 + 102 = 110 arguments and the reset forms at 7 + 102 = 109.
constexpr std::size_t maximum_option_pairs = 51;

// Adjacent literals join into one string, so a line ends only where a line feed is written out,
// and a piece that continues a line needs its own space at the seam. The view refers to static
// storage and can be handed out freely.
constexpr std::string_view usage =
    "usage: kov-headless IMAGE PHYSICAL_LOAD PC MPR_CSV MAX_STEPS MAX_TICKS native|hybrid "
    "[--bios RAW_256K_SYSTEM_CARD] [--bram RAW_2048_IMAGE] [--toc KOV_TOC_DESCRIPTOR] "
    "[--disc ISO_CHD_OR_CUE] [--libchdr LIBRARY] [--joypad 2|6] [--joypad-region usa|japan] "
    "[--multitap off|on] [--buttons MASK_CSV] [--frame-out NEW_PPM_FILE] "
    "[--input-script KOV_INPUT_FILE] [--cd-unknown-status fault|vesk-good|nec-invalid] "
    "[--video-output snapshot|continuous] [--vdc-access queued|immediate] "
    "[--dev-port 0..65535] [--dev-start-paused on|off] [--dev-memory-write on|off] "
    "[--wall-seconds 1..86400] [--code-capture NEW_PRIVATE_JSON] [--capture-limit 1..65536] "
    "[--code-capture-start-frame N] [--audio-output on|off] [--audio-profile raw|filtered] "
    "[--audio-rate 44100|48000] [--audio-timing vesk|legacy] [--audio-out NEW_WAV] "
    "[--audio-frames 1..RATE*120]\n"
    "MAX_STEPS: 1..20000000000; tick deadlines remain active.\n"
    "Desktop only: [--window-scale 1..6] [--unthrottled on|off] [--hidden on|off] "
    "[--window-capture NEW_PPM]\n"
    "CD drive timing: [--cd-timing fixed|vesk-distance]; fixed is the retained default, "
    "distance timing is calibrated only for LBAs 0..333012.\n"
    "Desktop presentation: [--display-mode integer|square|4:3|16:9] "
    "[--display-filter nearest|linear] "
    "[--display-shader off|sharp|crt|smooth|lcd|mono|crt-mask] [--fullscreen on|off]\n"
    "Software presentation effects: [--display-softness 0..100] "
    "[--display-persistence 0..100]\n"
    "Desktop controls: [--input-profile FILE] [--shader-scanline 0..100] "
    "[--shader-mask 0..100] [--shader-grid 0..100] [--shader-vignette 0..100] "
    "[--shader-brightness 0..200] [--shader-saturation 0..200]\n"
    "CD subchannels: [--cd-subchannel synthesized|captured-q]; captured-q requires original "
    "raw P-W media and keeps the existing BRAM port profile.\n"
    "Code capture: [--capture-profile legacy|extended]; default legacy keeps schema1/65536 "
    "identities. Extended writes framed schema2 JSONL and permits --capture-limit "
    "1..1048576; requires --code-capture.\n"
    "reset boot: kov-headless --system-card-reset standard|super RAW_256K_SYSTEM_CARD "
    "MAX_STEPS MAX_TICKS native|hybrid [same options except --bios] "
    "[--arcade-card duo (super only)]\n"
    "BRAM snapshot: [--bram-out NEW_RAW_2048_FILE] exports existing CD backup memory only "
    "after successful finalization; never replaces a file.\n"
    "Offline BRAM diagnostic: --checkpoint-bram-export NAME.kovc --checkpoint-bram-sha SHA256 "
    "--checkpoint-bram-output NEW_RAW_FILE; requires the exact source checkpoint recipe and "
    "exits without execution.\n"
    "Offline typed checkpoint report: --checkpoint-report NAME.kovc --checkpoint-report-sha "
    "SHA256; exact source recipe required, JSON only, no restore or execution.\n"
    "Optional native dispatch: [--native-span 1..256]; limits above one require an opted-in "
    "stable module. Omission preserves single-step execution.\n"
    "Developer checkpoints: [--checkpoint-dir EXISTING_PRIVATE_DIRECTORY --checkpoint-context "
    "REVIEWED_SHA256] [--checkpoint-load BASENAME.kovc]; paused TCP only, exact build/media, "
    "fresh-window restore, no BRAM export.\n"
    "Explicit additive continuation: --checkpoint-continuation REVIEWED_PERMIT "
    "--checkpoint-continuation-sha SHA256; startup checkpoint load only. "
    "--checkpoint-inspect on exposes host identity at paused startup.\n"
    "Reference execution: [--dev-reference on|off]; enabled paused TCP supports bounded "
    "reference_frames before first dispatch, retaining exact enabled checkpoint identity.\n"
    "HuCard boot: kov-headless --hucard-reset base|sf2|populous RAW_ROM MAX_STEPS MAX_TICKS "
    "native|hybrid [--rom-header none|copier512] [--rom-encoding linear|bit-reversed] "
    "[ordinary non-CD options]\n"
    "Software data-access tracing: --bus-trace NEW_PRIVATE_JSONL --bus-trace-calls 1..10000 "
    "--bus-trace-events 1..60000 --bus-trace-context SHA256 --bus-trace-source SHA256 "
    "--bus-trace-revision GIT40; requires scalar span 1 and regenerated separate-v1 module.\n";

// The lower bound is tested first because the unsigned subtraction would wrap for a smaller count.
// What remains must be whole name and value pairs: the raw form accepts 8, 10, 12 and so on, the
// reset forms 7, 9, 11, and an option name without its value fails here.
bool count_fits(std::size_t argc, std::size_t minimum) {
    return argc >= minimum && argc <= minimum + 2 * maximum_option_pairs &&
           (argc - minimum) % 2 == 0;
}

}  // namespace

std::string_view usage_text() {
    return usage;
}

// Works in a fixed order: the form from the first argument, the count for that form, the
// positional texts, then the option pairs. A wrong count therefore returns none even when the
// profile is wrong too, and a wrong profile throws before the option pairs from the command line
// are looked at.
std::optional<CommandLine> parse_command_line(const std::vector<std::string>& arguments) {
    const std::size_t argc = arguments.size();
    CommandLine line;
    // With the program path alone there is no first argument to inspect; the form stays
    // raw_payload and the count check refuses it.
    if (argc >= 2) {
        if (arguments[1] == "--system-card-reset") {
            line.form = BootForm::system_card_reset;
        } else if (arguments[1] == "--hucard-reset") {
            line.form = BootForm::hucard_reset;
        }
    }
    // A first argument other than the two reset words selects this form and is taken as the image
    // path, even if it begins with dashes.
    const bool raw = line.form == BootForm::raw_payload;
    const std::size_t minimum = raw ? raw_payload_minimum : reset_minimum;
    // Has to stay ahead of the indexing below: once it passes, arguments[7] exists in the raw form
    // and arguments[6] in the reset forms.
    if (!count_fits(argc, minimum)) {
        return std::nullopt;
    }

    // The texts are stored as typed; read_boot_configuration() converts them and reports bad
    // numbers.
    if (raw) {
        line.image_path = arguments[1];
        line.load_text = arguments[2];
        line.pc_text = arguments[3];
        line.mpr_text = arguments[4];
        line.max_steps_text = arguments[5];
        line.max_ticks_text = arguments[6];
        line.tier_text = arguments[7];
    } else {
        const std::string& profile = arguments[2];
        if (line.form == BootForm::system_card_reset) {
            const auto chosen = word_value<SystemCardProfile>(profile);
            // The none profile is refused along with unknown words, since it stands for a form
            // that has no such profile.
            if (!chosen || *chosen == SystemCardProfile::none) {
                throw Fault("System Card reset requires standard or super profile");
            }
            line.system_card_profile = *chosen;
            // The System Card image is the --bios value, so a --bios pair
            // later on is a duplicate.
            line.options.collect("--bios", arguments[3]);
        } else {
            // The same rule as above with the HuCard words. Here the image is not collected as an
            // option and is kept in image_path alone.
            const auto chosen = word_value<HuCardProfile>(profile);
            if (!chosen || *chosen == HuCardProfile::none) {
                throw Fault("HuCard reset requires an explicit base, sf2 or populous profile");
            }
            line.hucard_profile = *chosen;
        }
        // Both reset forms share these positions. The run limits and the tier sit one place lower
        // than in the raw form, where they are arguments 5 to 7.
        line.image_path = arguments[3];
        line.max_steps_text = arguments[4];
        line.max_ticks_text = arguments[5];
        line.tier_text = arguments[6];
    }

    // Values are taken unchanged, even when they look like option names.
    for (std::size_t i = minimum; i < argc; i += 2) {
        // Reading i + 1 stays in range because count_fits() left an even number of arguments after
        // the minimum: with 10 arguments in the raw form the one pair is 8 and 9. collect() throws
        // on an unknown or repeated name, so the first such pair ends the parse.
        line.options.collect(arguments[i], arguments[i + 1]);
    }
    return line;
}

}  // namespace kov
