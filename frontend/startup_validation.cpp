// The checks of start-up, in their order. The order is part of the
// program's behaviour: when two checks would fail, the earlier one speaks.
#include "frontend/startup_validation.hpp"

#include <initializer_list>
#include <string>
#include <string_view>

#include "checkpoint/archive.hpp"
#include "frontend/button_masks.hpp"
#include "frontend/number.hpp"
#include "frontend/output_paths.hpp"
#include "platform/fault.hpp"
#include "platform/utf8_path.hpp"

namespace kov {
namespace {

// Read access to the collected options by name; a misspelt name does not
// compile because option() is evaluated at compile time.
class Options {
public:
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

    bool equals(OptionId id, std::string_view word) const {
        return given(id) && text(id) == word;
    }

    // Given and exactly `word`, or absent.
    bool absent_or(OptionId id, std::string_view word) const {
        return !given(id) || text(id) == word;
    }

    // Absent, or one of the option's accepted words.
    bool absent_or_word(OptionId id) const {
        return !given(id) || word_index(id, text(id)).has_value();
    }

    // The index of the typed word, or of the default word when absent;
    // none for a typed text that is not one of the words.
    std::optional<std::size_t> word(OptionId id) const {
        return word_index(id, *values_.value_or_default(id));
    }

    // The number rule applied to the typed text, or the default when absent.
    std::uint64_t number_or(OptionId id, std::uint64_t fallback) const {
        return given(id) ? number(text(id)) : fallback;
    }

    bool digest(OptionId id) const { return given(id) && checkpoint_hex_identity(text(id)); }

private:
    const OptionValues& values_;
};

bool is_revision(std::string_view text) {
    if (text.size() != 40) return false;
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

void refuse_if(bool condition, const char* message) {
    if (condition) throw Fault(message);
}

std::uint32_t checked_word(const Options& o, OptionId id, const char* message) {
    const auto index = o.word(id);
    refuse_if(!index, message);
    return static_cast<std::uint32_t>(*index);
}

bool checked_toggle(const Options& o, OptionId id, const char* message) {
    return checked_word(o, id, message) == 1;  // "off" 0, "on" 1
}

std::uint32_t percentage(const Options& o, OptionId id, std::uint32_t fallback,
                         std::uint64_t maximum, const char* message) {
    const std::uint64_t value = o.number_or(id, fallback);
    refuse_if(value > maximum, message);
    return static_cast<std::uint32_t>(value);
}

}  // namespace

RunSettings validate_startup(const CommandLine& line,
                             std::optional<TitleAdapterRuntime>& title_runtime) {
    const Options o(line.options);
    RunSettings s;

    // Execution span and title adapters.
    s.native_span = o.number_or(option("--native-span"), 1);
    if (o.given(option("--disc-origin"))) {
        s.disc_origin = checked_toggle(o, option("--disc-origin"), "--disc-origin requires on or off");
    }
    refuse_if(o.any_given({option("--title-mode"), option("--title-settings"), option("--title-audit")}),
              "title-adapter options require a compiled consumer adapter");
    title_runtime.emplace(nullptr, "pristine", "");
    refuse_if(title_runtime->compiled() && o.given(option("--checkpoint-continuation")),
              "title-adapter packages do not support cross-module checkpoint continuation in v1");

    // Offline checkpoint report.
    const bool dev_memory_write_on = !o.absent_or(option("--dev-memory-write"), "off");
    if (o.any_given({option("--checkpoint-report"), option("--checkpoint-report-sha")})) {
        refuse_if(!o.given(option("--checkpoint-report")) || !o.given(option("--checkpoint-dir")) ||
                      !o.given(option("--checkpoint-context")) ||
                      !o.given(option("--dev-start-paused")) || !o.given(option("--dev-port")) ||
                      !o.given(option("--checkpoint-report-sha")) ||
                      !o.equals(option("--dev-start-paused"), "on") ||
                      !o.digest(option("--checkpoint-report-sha")),
                  "offline checkpoint report requires the complete source recipe and exact SHA256");
        refuse_if(o.given(option("--window-capture")) || s.disc_origin ||
                      o.any_given({option("--checkpoint-bram-export"), option("--checkpoint-bram-sha"),
                                   option("--checkpoint-bram-output"), option("--code-capture"),
                                   option("--bus-trace"), option("--checkpoint-load"),
                                   option("--frame-out"), option("--checkpoint-inspect"),
                                   option("--checkpoint-continuation-sha"), option("--audio-out"),
                                   option("--bram-out"), option("--checkpoint-continuation")}) ||
                      dev_memory_write_on,
                  "offline checkpoint report excludes live restore, outputs, observers and writes");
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
                      !o.equals(option("--dev-start-paused"), "on") ||
                      !o.digest(option("--checkpoint-bram-sha")),
                  "offline checkpoint BRAM export requires a complete source checkpoint recipe and "
                  "exact SHA256");
        refuse_if(o.given(option("--window-capture")) || s.disc_origin ||
                      o.any_given({option("--code-capture"), option("--bus-trace"),
                                   option("--checkpoint-load"), option("--frame-out"),
                                   option("--checkpoint-inspect"),
                                   option("--checkpoint-continuation-sha"), option("--audio-out"),
                                   option("--bram-out"), option("--checkpoint-continuation")}) ||
                      title_runtime->compiled() || dev_memory_write_on,
                  "offline checkpoint BRAM export excludes live restore, outputs, observers, writes "
                  "and adapters");
        check_offline_bram_output(path_from_utf8(o.text(option("--checkpoint-bram-output"))));
    }

    // Span, disc origin and bus-trace settings.
    refuse_if(s.disc_origin && s.native_span != 1, "disc-origin tracking requires scalar native span 1");
    refuse_if(s.native_span < 1 || s.native_span > 256, "--native-span requires 1..256");
    s.trace.calls = o.number_or(option("--bus-trace-calls"), 256);
    s.trace.events = o.number_or(option("--bus-trace-events"), 60000);
    if (o.given(option("--bus-trace"))) {
        refuse_if(s.native_span != 1, "bus tracing requires explicit scalar native span 1");
        refuse_if(s.trace.events < 1 || s.trace.events > 60000 || s.trace.calls < 1 ||
                      s.trace.calls > 10000,
                  "bus tracing requires 1..10000 calls and 1..60000 events");
        refuse_if(!o.digest(option("--bus-trace-context")) || !o.digest(option("--bus-trace-source")) ||
                      !o.given(option("--bus-trace-revision")) ||
                      !is_revision(o.text(option("--bus-trace-revision"))),
                  "bus tracing requires reviewed context/source SHA256 and full Git revision");
    } else {
        refuse_if(o.any_given({option("--bus-trace-events"), option("--bus-trace-calls"),
                               option("--bus-trace-context"), option("--bus-trace-source"),
                               option("--bus-trace-revision")}),
                  "bus trace options require --bus-trace");
    }
    refuse_if(s.native_span >= 2, "--native-span > 1 requires an opted-in generated module");

    // Boot media.
    const bool hucard = line.form == BootForm::hucard_reset;
    refuse_if(!hucard && o.any_given({option("--rom-header"), option("--rom-encoding")}),
              "ROM header/encoding options require --hucard-reset");
    refuse_if(o.given(option("--arcade-card")) &&
                  (line.form != BootForm::system_card_reset ||
                   line.system_card_profile != SystemCardProfile::super ||
                   o.text(option("--arcade-card")) != "duo"),
              "--arcade-card duo requires explicit Super System Card reset boot");
    refuse_if(!o.absent_or_word(option("--rom-header")), "--rom-header requires none or copier512");
    refuse_if(!o.absent_or_word(option("--rom-encoding")),
              "--rom-encoding requires linear or bit-reversed");
    refuse_if(hucard && (o.any_given({option("--toc"), option("--bram"), option("--bram-out"),
                                      option("--bios"), option("--disc"), option("--libchdr")}) ||
                         !o.absent_or(option("--cd-unknown-status"), "fault") ||
                         !o.absent_or(option("--cd-timing"), "fixed") ||
                         !o.absent_or(option("--cd-subchannel"), "synthesized")),
              "Base HuCard reset does not accept CD, firmware or BRAM inputs/profiles");
    check_run_output(RunOutput::bram_out, line);
    check_run_output(RunOutput::frame_out, line);

    // Audio.
    s.audio.enabled = checked_toggle(o, option("--audio-output"), "--audio-output requires on or off");
    s.audio.profile = checked_word(o, option("--audio-profile"), "--audio-profile requires raw or filtered");
    refuse_if(!o.absent_or_word(option("--audio-rate")), "--audio-rate requires 44100 or 48000");
    s.audio.rate_hz = o.equals(option("--audio-rate"), "48000") ? 48000 : 44100;
    s.audio.timing = checked_word(o, option("--audio-timing"), "--audio-timing requires vesk or legacy");
    refuse_if(!s.audio.enabled && o.any_given({option("--audio-profile"), option("--audio-rate"),
                                                option("--audio-timing")}),
              "--audio-profile, --audio-rate and --audio-timing require enabled audio");
    refuse_if(s.audio.profile == 0 && s.audio.rate_hz != 44100, "raw audio requires 44100 Hz");
    refuse_if(o.given(option("--audio-frames")) && !o.given(option("--audio-out")),
              "--audio-frames requires --audio-out");
    s.audio.wav_frames = o.number_or(option("--audio-frames"), 30ull * s.audio.rate_hz);
    if (o.given(option("--audio-out"))) {
        refuse_if(!s.audio.enabled || s.audio.wav_frames < 1 ||
                      s.audio.wav_frames > 120ull * s.audio.rate_hz,
                  "WAV capture requires enabled audio and 1..120 seconds of output frames");
        check_run_output(RunOutput::audio_out, line);
    }

    // CD drive profiles.
    s.cd.unknown_status = checked_word(o, option("--cd-unknown-status"),
                                       "--cd-unknown-status requires fault, vesk-good or nec-invalid");
    s.cd.timing = checked_word(o, option("--cd-timing"), "--cd-timing requires fixed or vesk-distance");
    s.cd.subchannel = checked_word(o, option("--cd-subchannel"),
                                   "--cd-subchannel requires synthesized or captured-q");
    refuse_if(s.cd.subchannel == 1 && !o.given(option("--disc")),
              "--cd-subchannel captured-q requires an explicit disc provider");

    // Development server and developer checkpoints.
    s.video_mode = o.given(option("--video-output")) ? o.text(option("--video-output")) : "continuous";
    const bool continuous = s.video_mode == "continuous";
    constexpr const char* start_paused_message = "--dev-start-paused requires --dev-port and on or off";
    constexpr const char* memory_write_message = "--dev-memory-write requires --dev-port and on or off";
    if (o.given(option("--dev-port"))) {
        const std::uint64_t port = number(o.text(option("--dev-port")));
        refuse_if(port >= 65536, "--dev-port requires 0..65535");
        s.development.server = true;
        s.development.port = static_cast<std::uint16_t>(port);
        s.development.start_paused = checked_toggle(o, option("--dev-start-paused"), start_paused_message);
        s.development.memory_write = checked_toggle(o, option("--dev-memory-write"), memory_write_message);
    } else {
        refuse_if(o.given(option("--dev-start-paused")), start_paused_message);
        refuse_if(o.given(option("--dev-memory-write")), memory_write_message);
    }
    s.development.reference = checked_toggle(o, option("--dev-reference"), "--dev-reference requires on or off");
    refuse_if(s.development.reference &&
                  (!o.given(option("--dev-port")) || !o.equals(option("--dev-start-paused"), "on") ||
                   !continuous || o.given(option("--bram-out"))),
              "--dev-reference on requires continuous paused TCP startup and excludes BRAM export");
    if (o.any_given({option("--checkpoint-load"), option("--checkpoint-context"),
                     option("--checkpoint-dir"), option("--checkpoint-continuation"),
                     option("--checkpoint-continuation-sha"), option("--checkpoint-inspect")})) {
        refuse_if(o.given(option("--checkpoint-inspect")) &&
                      (o.text(option("--checkpoint-inspect")) != "on" ||
                       !o.equals(option("--dev-start-paused"), "on")),
                  "checkpoint inspection requires explicit on and paused startup");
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
                      (!o.equals(option("--dev-start-paused"), "on") || o.given(option("--bram-out"))),
                  "checkpoint load requires start-paused and excludes BRAM export");
        s.development.checkpoint_inspect = o.given(option("--checkpoint-inspect"));
    }
    refuse_if(o.given(option("--dev-port")) && !continuous,
              "development server requires continuous video output");

    // Run limit, video and desktop.
    if (o.given(option("--wall-seconds"))) {
        s.wall_seconds = number(o.text(option("--wall-seconds")));
        refuse_if(s.wall_seconds < 1 || s.wall_seconds > 86400, "--wall-seconds requires 1..86400");
    }
    refuse_if(!word_index(option("--video-output"), s.video_mode),
              "--video-output requires snapshot or continuous");
    refuse_if(!o.absent_or_word(option("--vdc-access")), "--vdc-access requires queued or immediate");
    // The desktop host is always created, and it shows the continuous output.
    refuse_if(!continuous, "desktop requires continuous video output");
    if (o.given(option("--window-scale"))) {
        const std::uint64_t scale = number(o.text(option("--window-scale")));
        refuse_if(scale < 1 || scale > 6, "--window-scale requires 1..6");
        s.desktop.window_scale = static_cast<std::uint32_t>(scale);
    }
    constexpr const char* toggle_message = "desktop toggle requires on or off";
    s.desktop.unthrottled = checked_toggle(o, option("--unthrottled"), toggle_message);
    s.desktop.hidden = checked_toggle(o, option("--hidden"), toggle_message);
    s.desktop.fullscreen = checked_toggle(o, option("--fullscreen"), toggle_message);
    s.desktop.display_mode = checked_word(o, option("--display-mode"),
                                          "--display-mode requires integer, square, 4:3 or 16:9");
    s.desktop.display_filter = checked_word(o, option("--display-filter"),
                                            "--display-filter requires nearest or linear");
    s.desktop.shader = static_cast<DisplayShader>(checked_word(
        o, option("--display-shader"),
        "--display-shader requires off, sharp, crt, smooth, lcd, mono or crt-mask"));
    s.desktop.effects.softness = percentage(o, option("--display-softness"), 0, 100,
                                            "display softness percentage out of range");
    s.desktop.effects.persistence = percentage(o, option("--display-persistence"), 0, 100,
                                               "display persistence percentage out of range");
    constexpr const char* shader_message = "shader percentage out of range";
    ShaderParameters& shader = s.desktop.shader_parameters;
    shader.scanline = percentage(o, option("--shader-scanline"), 24, 100, shader_message);
    shader.mask = percentage(o, option("--shader-mask"), 22, 100, shader_message);
    shader.grid = percentage(o, option("--shader-grid"), 26, 100, shader_message);
    shader.vignette = percentage(o, option("--shader-vignette"), 8, 100, shader_message);
    shader.brightness = percentage(o, option("--shader-brightness"), 100, 200, shader_message);
    shader.saturation = percentage(o, option("--shader-saturation"), 100, 200, shader_message);
    check_run_output(RunOutput::window_capture, line);

    // Code capture and bus trace files.
    s.capture.limit = o.number_or(option("--capture-limit"), 16384);
    const bool code_capture = o.given(option("--code-capture"));
    if (o.given(option("--code-capture-start-frame"))) {
        s.capture.start_frame = number(o.text(option("--code-capture-start-frame")));
        s.capture.start_frame_given = true;
        refuse_if(!code_capture || !continuous,
                  "--code-capture-start-frame requires --code-capture and continuous video");
    } else {
        refuse_if(o.given(option("--capture-limit")) && !code_capture,
                  "--capture-limit requires --code-capture");
        refuse_if(o.given(option("--capture-profile")) && !code_capture,
                  "--capture-profile requires --code-capture");
    }
    s.capture.profile = checked_word(o, option("--capture-profile"),
                                     "--capture-profile requires legacy or extended");
    if (s.capture.profile == 0) {
        refuse_if(s.capture.limit < 1 || s.capture.limit > 65536,
                  "--capture-limit requires 1..65536 for legacy");
    } else {
        refuse_if(s.capture.limit < 1 || s.capture.limit > 1048576,
                  "--capture-limit requires 1..1048576 for extended");
    }
    check_run_output(RunOutput::code_capture, line);
    check_run_output(RunOutput::bus_trace, line);

    // Input script and pads.
    if (o.given(option("--input-script"))) {
        s.input_events = read_input_script(o.text(option("--input-script")));
    }
    refuse_if(o.given(option("--libchdr")) && !o.given(option("--disc")), "--libchdr requires --disc");
    if (o.given(option("--joypad"))) {
        number(o.text(option("--joypad")));  // a non-number fails in the number rule first
        s.pads.type = checked_word(o, option("--joypad"), "--joypad requires 2 or 6") == 0 ? 2 : 6;
    }
    s.pads.region = checked_word(o, option("--joypad-region"), "--joypad-region requires usa or japan");
    s.pads.multitap = checked_toggle(o, option("--multitap"), "--multitap requires off or on");
    if (o.given(option("--buttons"))) {
        s.pads.buttons = parse_button_masks(o.text(option("--buttons")));
    }

    // Positional arguments, last of all.
    s.boot = read_boot_configuration(line);
    return s;
}

}  // namespace kov
