// The checks of start-up, in their order. The order is part of the
// program's behaviour: when two checks would fail, the earlier one speaks.
#include "frontend/startup_validation.hpp"

#include <initializer_list>
#include <string>
#include <string_view>

#include "checkpoint/archive.hpp"
#include "desktop/wave_writer.hpp"
#include "frontend/button_masks.hpp"
#include "frontend/compiled_title_adapter.hpp"
#include "frontend/number.hpp"
#include "frontend/output_paths.hpp"
#include "platform/fault.hpp"
#include "platform/hex_text.hpp"
#include "platform/utf8_path.hpp"

namespace kov {
namespace {

// Read access to the collected options by name; a misspelt name does not
// compile because option() is evaluated at compile time.
class Options {
public:
    // The object keeps a reference and copies nothing, so the OptionValues must outlive it. In
    // validate_startup they belong to the command line, which the caller holds for the whole call.
    explicit Options(const OptionValues& values) : values_(values) {}

    bool given(OptionId id) const { return values_.given(id); }

    bool any_given(std::initializer_list<OptionId> ids) const {
        for (const OptionId id : ids) {
            if (given(id)) return true;
        }
        return false;
    }

    // The typed text; only called for given options.
    const std::string& text(OptionId id) const { return *values_.value(id); }

    // Given and exactly the word of `value`.
    template <typename E>
    bool equals(OptionId id, E value) const {
        // An absent option gives false even when its table default is this very word. The checks
        // that demand a typed "on" rely on that. given() must stand first, because text()
        // dereferences the value.
        return given(id) && text(id) == word_of(value);
    }

    // Given and exactly the word of `value`, or absent.
    template <typename E>
    bool absent_or(OptionId id, E value) const {
        // A misspelt word gives false here, just as a different valid word does.
        // "--dev-memory-write maybe" therefore counts as writes being on for the offline checks,
        // long before its own toggle check reads it.
        return !given(id) || text(id) == word_of(value);
    }

    // Absent, or given as the text of its default.
    bool absent_or_default(OptionId id) const { return !given(id) || text(id) == *id.spec().default_text; }

    // Absent, or one of the option's accepted words.
    bool absent_or_word(OptionId id) const {
        return !given(id) || word_index(id, text(id)).has_value();
    }

    // The value of the typed word, or of the default word when absent; none
    // for a typed text that is not one of the words. The option's row lists
    // E's own words (checked where the table is defined).
    template <typename E>
    std::optional<E> word(OptionId id) const {
        // The option's row must have a default, since the result of value_or_default() is
        // dereferenced without a test. An unknown word comes back as an empty optional, which
        // checked_word turns into a refusal.
        return word_value<E>(*values_.value_or_default(id));
    }

    // The typed text, or none when absent.
    std::optional<std::string> text_if_given(OptionId id) const { return values_.value(id); }

    // The typed text, else the table's default.
    std::string_view text_or_default(OptionId id) const { return *values_.value_or_default(id); }

    // The number rule applied to the typed text, or the default when absent.
    std::uint64_t number_or(OptionId id, std::uint64_t fallback) const {
        // The fallback is returned as it is and does not go through the number rule. It serves
        // defaults that are computed at run time, such as a WAV length that depends on the chosen
        // rate.
        return given(id) ? number(text(id)) : fallback;
    }
    // The same with the table's default, for an option whose row has one.
    std::uint64_t number_or_default(OptionId id) const { return number(text_or_default(id)); }

    // False for an absent option as well as for a malformed digest, so a caller writing !digest()
    // needs no separate given() test to catch a missing one.
    bool digest(OptionId id) const { return given(id) && checkpoint_hex_identity(text(id)); }

private:
    const OptionValues& values_;
};

// The condition is worked out before the call, so it has to guard itself: a text() inside it must
// follow a given() joined by && or ||. The Fault leaves validate_startup at once, which is why the
// order of the calls decides which message the user sees.
void refuse_if(bool condition, const char* message) {
    if (condition) throw Fault(message);
}

// Within the range of the option's row, both ends included. The row holds
// each numeric option's range once; a range that depends on other options
// is checked where they are known.
bool in_range(OptionId id, std::uint64_t value) { return value >= id.spec().minimum && value <= id.spec().maximum; }

// Three cases: an absent option yields the table's default word, a typed word of E yields its
// value, and other typed text is refused with the caller's message. The optional is tested before
// it is dereferenced.
template <typename E>
E checked_word(const Options& o, OptionId id, const char* message) {
    const auto value = o.word<E>(id);
    refuse_if(!value, message);
    return *value;
}

// Text that is neither on nor off is refused instead of being read as off.
bool checked_toggle(const Options& o, OptionId id, const char* message) {
    return checked_word<Toggle>(o, id, message) == Toggle::on;
}

// The range is tested on the 64-bit number, before the cast. The other way round, 4294967297 would
// wrap to 1 and could pass as a valid percentage.
std::uint32_t percentage(const Options& o, OptionId id, const char* message) {
    const std::uint64_t value = o.number_or_default(id);
    refuse_if(!in_range(id, value), message);
    return static_cast<std::uint32_t>(value);
}

}  // namespace

// Turns the command line into the settings that execute_run works from, throwing a Fault at the
// first check that fails. The adapter runtime goes into the caller's optional instead of the
// settings, because execute_run takes it by reference and it has to outlive the run. Some blocks
// use values set by earlier ones, so moving a block can change results as well as messages.
RunSettings validate_startup(const CommandLine& line,
                             std::optional<TitleAdapterRuntime>& title_runtime) {
    const Options o(line.options);
    RunSettings s;

    // Execution span and title adapters.
    s.native_span = o.number_or_default(option("--native-span"));
    // Recorded apart from the number, because a typed value equal to the default could not
    // otherwise be told from an absent option.
    s.native_span_given = o.given(option("--native-span"));
    // Read this early because both offline blocks below test s.disc_origin. A typed "off" leaves
    // it false and so does not count as an observer there.
    if (o.given(option("--disc-origin"))) {
        s.disc_origin = checked_toggle(o, option("--disc-origin"), "--disc-origin requires on or off");
    }
    // Without a compiled adapter the title options have nothing to act on.
    // With one they choose its mode and settings (the runtime checks both
    // texts as typed) and name a new audit file.
    const TitleAdapterSpec* const adapter = compiled_title_adapter();
    // Presence alone is refused here, whatever the text, so even a title mode that would change
    // nothing is reported instead of being ignored.
    refuse_if(adapter == nullptr &&
                  o.any_given({option("--title-mode"), option("--title-settings"), option("--title-audit")}),
              "title-adapter options require a compiled consumer adapter");
    // The fallbacks for mode and settings are the initial values in RunSettings, not the option
    // table's defaults.
    const std::string mode = o.text_if_given(option("--title-mode")).value_or(std::string(word_of(s.title.mode)));
    const std::string settings = o.text_if_given(option("--title-settings")).value_or(s.title.settings);
    // Constructed even when adapter is null, because execute_run needs a runtime in either case.
    // The later lines ask the runtime, not the typed text, for the results.
    title_runtime.emplace(adapter, mode, settings);
    // The settings take the mode and settings text the runtime reports back, so later code sees
    // what is in effect and not how it was typed.
    s.title.mode = title_runtime->enabled() ? TitleMode::enhanced : TitleMode::pristine;
    s.title.settings = title_runtime->canonical_settings();
    if (title_runtime->compiled()) s.title.binding = title_runtime->binding_digest();
    // The test is compiled(), not enabled(): a build with an adapter refuses continuation even
    // when the adapter runs in pristine mode.
    refuse_if(title_runtime->compiled() && o.given(option("--checkpoint-continuation")),
              "title-adapter packages do not support cross-module checkpoint continuation in v1");
    if (o.given(option("--title-audit"))) {
        // Nothing is created yet. execute_run makes the TitleAuditFile after the machine is built,
        // so this check refuses an occupied name before that work starts.
        refuse_if(exists_strict(path_from_utf8(o.text(option("--title-audit")))),
                  "title-adapter audit exists; choose a new file");
        s.title.audit_path = o.text(option("--title-audit"));
    }

    // Offline checkpoint report.
    const bool dev_memory_write_on = !o.absent_or(option("--dev-memory-write"), Toggle::off);
    // Either option alone opens the block, so a digest typed without its report is refused instead
    // of being dropped.
    if (o.any_given({option("--checkpoint-report"), option("--checkpoint-report-sha")})) {
        // --checkpoint-context and --dev-port are tested for presence here. Their form is checked
        // further down, where the shared checkpoint and server blocks demand a digest and a port
        // in range.
        refuse_if(!o.given(option("--checkpoint-report")) || !o.given(option("--checkpoint-dir")) ||
                      !o.given(option("--checkpoint-context")) ||
                      !o.given(option("--dev-start-paused")) || !o.given(option("--dev-port")) ||
                      !o.given(option("--checkpoint-report-sha")) ||
                      !o.equals(option("--dev-start-paused"), Toggle::on) ||
                      !o.digest(option("--checkpoint-report-sha")),
                  "offline checkpoint report requires the complete source recipe and exact SHA256");
        // The listed options are refused by presence, even when their text is "off". Disc origin
        // and memory write go by value, so typing "off" for those two is accepted. Naming the
        // three BRAM options here also keeps the two offline forms from being combined.
        refuse_if(o.given(option("--window-capture")) || s.disc_origin ||
                      o.any_given({option("--checkpoint-bram-export"), option("--checkpoint-bram-sha"),
                                   option("--checkpoint-bram-output"), option("--code-capture"),
                                   option("--bus-trace"), option("--checkpoint-load"),
                                   option("--frame-out"), option("--checkpoint-inspect"),
                                   option("--checkpoint-continuation-sha"), option("--audio-out"),
                                   option("--bram-out"), option("--checkpoint-continuation")}) ||
                      dev_memory_write_on,
                  "offline checkpoint report excludes live restore, outputs, observers and writes");
        // Setting this makes execute_run stop after the host identity and print the report. That
        // path dereferences the checkpoint context, which exists because the --checkpoint-dir
        // required above also fills s.checkpoint.directory in the checkpoint block below.
        s.checkpoint.report = {o.text(option("--checkpoint-report")),
                               o.text(option("--checkpoint-report-sha"))};
    }

    // Offline backup-RAM diagnostic.
    if (o.any_given({option("--checkpoint-bram-export"), option("--checkpoint-bram-sha"),
                     option("--checkpoint-bram-output")})) {
        refuse_if(!o.given(option("--checkpoint-bram-export")) ||
                      !o.given(option("--checkpoint-dir")) ||
                      !o.given(option("--checkpoint-context")) ||
                      !o.given(option("--dev-start-paused")) || !o.given(option("--dev-port")) ||
                      !o.given(option("--checkpoint-bram-sha")) ||
                      !o.given(option("--checkpoint-bram-output")) ||
                      !o.equals(option("--dev-start-paused"), Toggle::on) ||
                      !o.digest(option("--checkpoint-bram-sha")),
                  "offline checkpoint BRAM export requires a complete source checkpoint recipe and "
                  "exact SHA256");
        // The report options need no mention: had one been given, the block above would already
        // have refused the BRAM options. Unlike the report, this form also refuses a build with a
        // compiled adapter, whatever its mode.
        refuse_if(o.given(option("--window-capture")) || s.disc_origin ||
                      o.any_given({option("--code-capture"), option("--bus-trace"),
                                   option("--checkpoint-load"), option("--frame-out"),
                                   option("--checkpoint-inspect"),
                                   option("--checkpoint-continuation-sha"), option("--audio-out"),
                                   option("--bram-out"), option("--checkpoint-continuation")}) ||
                      title_runtime->compiled() || dev_memory_write_on,
                  "offline checkpoint BRAM export excludes live restore, outputs, observers, writes "
                  "and adapters");
        // Runs after both refusals, so an incomplete or conflicting recipe is reported before
        // anything about the output path.
        check_offline_bram_output(path_from_utf8(o.text(option("--checkpoint-bram-output"))));
        s.checkpoint.bram_export = {o.text(option("--checkpoint-bram-export")),
                                    o.text(option("--checkpoint-bram-sha")),
                                    o.text(option("--checkpoint-bram-output"))};
    }

    // Span, disc origin and bus-trace settings.
    refuse_if(s.disc_origin && s.native_span != 1, "disc-origin tracking requires scalar native span 1");
    // The disc-origin check above comes first. A span of 300 with disc origin on is told about
    // scalar span 1, and without it gets this range message.
    refuse_if(!in_range(option("--native-span"), s.native_span), "--native-span requires 1..256");
    s.trace.calls = o.number_or_default(option("--bus-trace-calls"));
    s.trace.events = o.number_or_default(option("--bus-trace-events"));
    if (o.given(option("--bus-trace"))) {
        refuse_if(s.native_span != 1, "bus tracing requires explicit scalar native span 1");
        // The ranges are tested just when tracing is asked for. Without --bus-trace, typed limits
        // are refused below and the defaults go unused.
        refuse_if(!in_range(option("--bus-trace-events"), s.trace.events) ||
                      !in_range(option("--bus-trace-calls"), s.trace.calls),
                  "bus tracing requires 1..10000 calls and 1..60000 events");
        // digest() covers a missing context or source by itself, but the revision needs its own
        // given() before text() may read it.
        refuse_if(!o.digest(option("--bus-trace-context")) || !o.digest(option("--bus-trace-source")) ||
                      !o.given(option("--bus-trace-revision")) ||
                      !is_lower_hex(o.text(option("--bus-trace-revision")), revision_hex_chars),
                  "bus tracing requires reviewed context/source SHA256 and full Git revision");
        // The path is the switch: execute_run creates a BusTrace when it is set, and the shutdown
        // copies the other three texts into the trace's metadata. All four are therefore filled
        // together, after they have been checked.
        s.trace.path = o.text(option("--bus-trace"));
        s.trace.context_sha256 = o.text(option("--bus-trace-context"));
        s.trace.source_sha256 = o.text(option("--bus-trace-source"));
        s.trace.revision = o.text(option("--bus-trace-revision"));
    } else {
        refuse_if(o.any_given({option("--bus-trace-events"), option("--bus-trace-calls"),
                               option("--bus-trace-context"), option("--bus-trace-source"),
                               option("--bus-trace-revision")}),
                  "bus trace options require --bus-trace");
    }
    // With 0 already out of range, span 1 is the one value that gets past this line. A span of 8
    // stops here, or earlier with the tracing or disc-origin message when one of those is in use.
    refuse_if(s.native_span >= 2, "--native-span > 1 requires an opted-in generated module");

    // Boot media.
    const bool hucard = line.form == BootForm::hucard_reset;
    refuse_if(!hucard && o.any_given({option("--rom-header"), option("--rom-encoding")}),
              "ROM header/encoding options require --hucard-reset");
    if (o.given(option("--arcade-card"))) {
        // An unknown word leaves this empty, and the condition below tests it together with the
        // boot form and the card profile, so one message covers all three mistakes.
        s.machine.arcade_card = word_value<ArcadeCardModel>(o.text(option("--arcade-card")));
        refuse_if(line.form != BootForm::system_card_reset ||
                      line.system_card_profile != SystemCardProfile::super || !s.machine.arcade_card,
                  "--arcade-card duo requires explicit Super System Card reset boot");
    }
    s.machine.rom_header = checked_word<HuCardHeader>(o, option("--rom-header"),
                                                      "--rom-header requires none or copier512");
    s.machine.rom_encoding = checked_word<HuCardEncoding>(o, option("--rom-encoding"),
                                                          "--rom-encoding requires linear or bit-reversed");
    // Options that name a file are refused by presence. The three CD profiles may still be typed
    // with their default text, since that asks for nothing a HuCard run lacks.
    refuse_if(hucard && (o.any_given({option("--toc"), option("--bram"), option("--bram-out"),
                                      option("--bios"), option("--disc"), option("--libchdr")}) ||
                         !o.absent_or_default(option("--cd-unknown-status")) ||
                         !o.absent_or_default(option("--cd-timing")) ||
                         !o.absent_or_default(option("--cd-subchannel"))),
              "Base HuCard reset does not accept CD, firmware or BRAM inputs/profiles");
    // Called without a given() test, unlike the WAV check further down, so check_run_output has to
    // accept a command line that does not ask for the output.
    check_run_output(RunOutput::bram_out, line);
    check_run_output(RunOutput::frame_out, line);
    s.outputs.bram_out = o.text_if_given(option("--bram-out"));
    s.outputs.frame_out = o.text_if_given(option("--frame-out"));

    // Audio.
    s.audio.enabled = checked_toggle(o, option("--audio-output"), "--audio-output requires on or off");
    // Decides what execute_run does when the audio device cannot be opened: a typed "on" makes the
    // failure end the start, while the default "on" prints a notice and the run goes on without a
    // device.
    s.audio.explicitly_on = o.given(option("--audio-output")) && s.audio.enabled;
    s.audio.profile = checked_word<AudioProfile>(o, option("--audio-profile"),
                                                 "--audio-profile requires raw or filtered");
    s.audio.rate = checked_word<AudioRate>(o, option("--audio-rate"), "--audio-rate requires 44100 or 48000");
    s.audio.timing = checked_word<AudioTiming>(o, option("--audio-timing"),
                                               "--audio-timing requires vesk or legacy");
    // Follows the word checks, so a misspelt profile is reported before the conflict with disabled
    // audio. Typing a default word counts as given too.
    refuse_if(!s.audio.enabled && o.any_given({option("--audio-profile"), option("--audio-rate"),
                                                option("--audio-timing")}),
              "--audio-profile, --audio-rate and --audio-timing require enabled audio");
    refuse_if(s.audio.profile == AudioProfile::raw && s.audio.rate != AudioRate::hz_44100,
              "raw audio requires 44100 Hz");
    refuse_if(o.given(option("--audio-frames")) && !o.given(option("--audio-out")),
              "--audio-frames requires --audio-out");
    // Has to follow the rate, because the default is a number of seconds times that rate. The
    // 64-bit factor makes the multiplication 64 bits wide.
    s.audio.wav_frames = o.number_or(option("--audio-frames"),
                                      std::uint64_t{wave_capture_default_seconds} * s.audio.rate_hz());
    if (o.given(option("--audio-out"))) {
        // At 48000 Hz the message's 120 seconds are 5,760,000 frames. A count within that bound
        // survives the narrowing to 32 bits when execute_run creates the WaveWriter.
        refuse_if(!s.audio.enabled || s.audio.wav_frames < 1 ||
                      s.audio.wav_frames > std::uint64_t{wave_capture_max_seconds} * s.audio.rate_hz(),
                  "WAV capture requires enabled audio and 1..120 seconds of output frames");
        check_run_output(RunOutput::audio_out, line);
        s.audio.wav_path = o.text(option("--audio-out"));
    }

    // CD drive profiles.
    s.machine.cd_unknown_status = checked_word<CdUnknownCommandPolicy>(
        o, option("--cd-unknown-status"), "--cd-unknown-status requires fault, vesk-good or nec-invalid");
    s.machine.cd_timing = checked_word<CdTimingProfile>(o, option("--cd-timing"),
                                                        "--cd-timing requires fixed or vesk-distance");
    s.machine.cd_subchannel = checked_word<CdSubchannelProfile>(
        o, option("--cd-subchannel"), "--cd-subchannel requires synthesized or captured-q");
    s.machine.cd_subchannel_given = o.given(option("--cd-subchannel"));
    refuse_if(s.machine.cd_subchannel == CdSubchannelProfile::captured_q && !o.given(option("--disc")),
              "--cd-subchannel captured-q requires an explicit disc provider");

    // Development server and developer checkpoints. The video mode is only
    // compared here; whether it is a word at all is checked further down.
    const std::string_view video_text = o.text_or_default(option("--video-output"));
    // A misspelt mode simply compares as not continuous. With --dev-port it is then refused for
    // needing continuous output, before the check that would name the bad word.
    const bool continuous = video_text == word_of(VideoOutputMode::continuous);
    constexpr const char* start_paused_message = "--dev-start-paused requires --dev-port and on or off";
    constexpr const char* memory_write_message = "--dev-memory-write requires --dev-port and on or off";
    if (o.given(option("--dev-port"))) {
        const std::uint64_t port = number(o.text(option("--dev-port")));
        // The range comes before the cast to 16 bits, where 65536 would turn into 0. Port 0 itself
        // is accepted, and execute_run prints the port the server reports, not the one typed.
        refuse_if(!in_range(option("--dev-port"), port), "--dev-port requires 0..65535");
        s.development.port = static_cast<std::uint16_t>(port);
        s.development.start_paused = checked_toggle(o, option("--dev-start-paused"), start_paused_message);
        s.development.memory_write = checked_toggle(o, option("--dev-memory-write"), memory_write_message);
    } else {
        // Without a port even a typed "off" is refused. The message names both causes because the
        // branch above uses it for a bad word.
        refuse_if(o.given(option("--dev-start-paused")), start_paused_message);
        refuse_if(o.given(option("--dev-memory-write")), memory_write_message);
    }
    s.development.reference = checked_toggle(o, option("--dev-reference"), "--dev-reference requires on or off");
    // equals() wants the pause typed out, so a default would not satisfy it.
    refuse_if(s.development.reference &&
                  (!o.given(option("--dev-port")) || !o.equals(option("--dev-start-paused"), Toggle::on) ||
                   !continuous || o.given(option("--bram-out"))),
              "--dev-reference on requires continuous paused TCP startup and excludes BRAM export");
    // The offline options are absent from this list, but both forms require --checkpoint-dir,
    // which brings them in here to have their context checked and their directory set.
    if (o.any_given({option("--checkpoint-load"), option("--checkpoint-context"),
                     option("--checkpoint-dir"), option("--checkpoint-continuation"),
                     option("--checkpoint-continuation-sha"), option("--checkpoint-inspect")})) {
        // "on" is the one accepted text, which is why the plain given() below is enough to set
        // checkpoint_inspect.
        refuse_if(o.given(option("--checkpoint-inspect")) &&
                      (!o.equals(option("--checkpoint-inspect"), Toggle::on) ||
                       !o.equals(option("--dev-start-paused"), Toggle::on)),
                  "checkpoint inspection requires explicit on and paused startup");
        // Either half of the pair demands the other, and a load as well: execute_run accepts the
        // permit just before the start-up load and drops it straight after.
        refuse_if(o.any_given({option("--checkpoint-continuation"), option("--checkpoint-continuation-sha")}) &&
                      (!o.given(option("--checkpoint-continuation")) ||
                       !o.given(option("--checkpoint-continuation-sha")) ||
                       !o.given(option("--checkpoint-load")) ||
                       !o.digest(option("--checkpoint-continuation-sha"))),
                  "checkpoint continuation requires a reviewed permit digest and explicit startup "
                  "checkpoint load");
        refuse_if(!o.given(option("--dev-port")) || !o.given(option("--checkpoint-dir")) ||
                      !o.digest(option("--checkpoint-context")),
                  "checkpoints require --dev-port, --checkpoint-dir and a reviewed "
                  "--checkpoint-context SHA256");
        refuse_if(o.given(option("--checkpoint-load")) &&
                      (!o.equals(option("--dev-start-paused"), Toggle::on) || o.given(option("--bram-out"))),
                  "checkpoint load requires start-paused and excludes BRAM export");
        s.development.checkpoint_inspect = o.given(option("--checkpoint-inspect"));
        // The directory is what makes execute_run create its checkpoint context. Load and
        // continuation are stored in this same block, so neither can be set without it, and
        // execute_run dereferences the context for both without a test.
        s.checkpoint.directory = o.text(option("--checkpoint-dir"));
        s.checkpoint.context = o.text(option("--checkpoint-context"));
        s.checkpoint.load = o.text_if_given(option("--checkpoint-load"));
        if (o.given(option("--checkpoint-continuation"))) {
            s.checkpoint.continuation = {o.text(option("--checkpoint-continuation")),
                                         o.text(option("--checkpoint-continuation-sha"))};
        }
    }
    refuse_if(o.given(option("--dev-port")) && !continuous,
              "development server requires continuous video output");

    // Run limit, video and desktop.
    if (o.given(option("--wall-seconds"))) {
        s.wall_seconds = number(o.text(option("--wall-seconds")));
        refuse_if(!in_range(option("--wall-seconds"), s.wall_seconds), "--wall-seconds requires 1..86400");
    }
    // The first place where the typed mode must be a real word. "snapshot" passes here and is then
    // refused because the desktop needs continuous output.
    s.machine.video_output = checked_word<VideoOutputMode>(o, option("--video-output"),
                                                           "--video-output requires snapshot or continuous");
    s.machine.vdc_access = checked_word<VdcAccess>(o, option("--vdc-access"),
                                                   "--vdc-access requires queued or immediate");
    s.machine.vdc_access_given = o.given(option("--vdc-access"));
    // The desktop host is always created, and it shows the continuous output.
    refuse_if(!continuous, "desktop requires continuous video output");
    if (o.given(option("--window-scale"))) {
        const std::uint64_t scale = number(o.text(option("--window-scale")));
        refuse_if(!in_range(option("--window-scale"), scale), "--window-scale requires 1..6");
        s.desktop.window_scale = static_cast<std::uint32_t>(scale);
    }
    constexpr const char* toggle_message = "desktop toggle requires on or off";
    // desktop_options inverts this one: unthrottled on means pacing off.
    s.desktop.unthrottled = checked_toggle(o, option("--unthrottled"), toggle_message);
    s.desktop.hidden = checked_toggle(o, option("--hidden"), toggle_message);
    s.desktop.fullscreen = checked_toggle(o, option("--fullscreen"), toggle_message);
    // desktop_options hands the mode and the filter on as plain integers, so renumbering the
    // enumerators of DisplayMode or DisplayFilter changes what the desktop host receives.
    s.desktop.display_mode = checked_word<DisplayMode>(o, option("--display-mode"),
                                                       "--display-mode requires integer, square, 4:3 or 16:9");
    s.desktop.display_filter = checked_word<DisplayFilter>(o, option("--display-filter"),
                                                           "--display-filter requires nearest or linear");
    s.desktop.shader = checked_word<DisplayShader>(
        o, option("--display-shader"), "--display-shader requires off, sharp, crt, smooth, lcd, mono or crt-mask");
    s.desktop.effects.softness =
        percentage(o, option("--display-softness"), "display softness percentage out of range");
    s.desktop.effects.persistence =
        percentage(o, option("--display-persistence"), "display persistence percentage out of range");
    constexpr const char* shader_message = "shader percentage out of range";
    ShaderParameters& shader = s.desktop.shader_parameters;
    shader.scanline = percentage(o, option("--shader-scanline"), shader_message);
    shader.mask = percentage(o, option("--shader-mask"), shader_message);
    shader.grid = percentage(o, option("--shader-grid"), shader_message);
    shader.vignette = percentage(o, option("--shader-vignette"), shader_message);
    shader.brightness = percentage(o, option("--shader-brightness"), shader_message);
    shader.saturation = percentage(o, option("--shader-saturation"), shader_message);
    // Not judged here: the text goes to the desktop host as typed, or as the table's default.
    s.desktop.input_profile = o.text_or_default(option("--input-profile"));
    check_run_output(RunOutput::window_capture, line);
    s.outputs.window_capture = o.text_if_given(option("--window-capture"));

    // Code capture and bus trace files.
    s.capture.limit = o.number_or_default(option("--capture-limit"));
    const bool code_capture = o.given(option("--code-capture"));
    if (o.given(option("--code-capture-start-frame"))) {
        // Parsed before the combination is checked, so a start frame that is not a number fails in
        // the number rule even when --code-capture is missing.
        s.capture.start_frame = number(o.text(option("--code-capture-start-frame")));
        refuse_if(!code_capture || !continuous,
                  "--code-capture-start-frame requires --code-capture and continuous video");
    } else {
        // These two checks can sit in the else branch because a start frame already demands
        // --code-capture, which settles the question for the limit and the profile as well.
        refuse_if(o.given(option("--capture-limit")) && !code_capture,
                  "--capture-limit requires --code-capture");
        refuse_if(o.given(option("--capture-profile")) && !code_capture,
                  "--capture-profile requires --code-capture");
    }
    s.capture.profile = checked_word<CodeCapture::Profile>(o, option("--capture-profile"),
                                                           "--capture-profile requires legacy or extended");
    // The upper bound depends on the profile, so the option's row cannot hold it and in_range()
    // does not serve. A limit of 100000 is refused for legacy and accepted for extended.
    if (s.capture.profile == CodeCapture::Profile::legacy) {
        refuse_if(s.capture.limit < 1 || s.capture.limit > CodeCapture::legacy_limit,
                  "--capture-limit requires 1..65536 for legacy");
    } else {
        refuse_if(s.capture.limit < 1 || s.capture.limit > CodeCapture::extended_limit,
                  "--capture-limit requires 1..1048576 for extended");
    }
    check_run_output(RunOutput::code_capture, line);
    // The trace path was stored much earlier, with its settings. Its output check waits until
    // here, so a mistake in the desktop or capture options is reported first.
    check_run_output(RunOutput::bus_trace, line);
    s.capture.path = o.text_if_given(option("--code-capture"));

    // Input script and pads.
    if (o.given(option("--input-script"))) {
        s.input_events = read_input_script(o.text(option("--input-script")));
        s.input_script_path = o.text(option("--input-script"));
    }
    // Tests for a typed library path, because s.machine.libchdr_path is filled from the table's
    // default even when there is no disc.
    refuse_if(o.given(option("--libchdr")) && !o.given(option("--disc")), "--libchdr requires --disc");
    if (o.given(option("--joypad"))) {
        number(o.text(option("--joypad")));  // a non-number fails in the number rule first
        // "3" gets through the number rule and is refused here, since the accepted words are 2 and
        // 6.
        s.pads.type = checked_word<PadType>(o, option("--joypad"), "--joypad requires 2 or 6");
    }
    s.pads.region = checked_word<JoypadRegion>(o, option("--joypad-region"),
                                               "--joypad-region requires usa or japan");
    s.pads.multitap = checked_toggle(o, option("--multitap"), "--multitap requires off or on");
    if (o.given(option("--buttons"))) {
        s.pads.buttons = parse_button_masks(o.text(option("--buttons")));
    }

    // Inputs that only need their paths; their files are read by the machine build.
    s.machine.bios_path = o.text_if_given(option("--bios"));
    s.machine.bram_path = o.text_if_given(option("--bram"));
    s.machine.toc_path = o.text_if_given(option("--toc"));
    s.machine.disc_path = o.text_if_given(option("--disc"));
    s.machine.libchdr_path = o.text_or_default(option("--libchdr"));
    s.identity_texts = line.options.host_identity_texts();

    // Positional arguments, last of all.
    s.boot = read_boot_configuration(line);
    // execute_run relies on the combinations refused above and does not repeat the checks, so a
    // new option that needs a checkpoint directory or a port has to be checked in this function.
    return s;
}

}  // namespace kov
