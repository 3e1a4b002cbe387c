// Fills the run's record from the validated command line. This is the only
// place of the run that reads the validation's settings record.
#include "frontend/run_choices.hpp"

#include <utility>

#include "frontend/command_line.hpp"
#include "frontend/option_table.hpp"
#include "frontend/run_settings.hpp"

namespace kov {
namespace {

// Builds a RunChoices record from two sources: the derived settings supply converted values such
// as numbers, enums and flags, while the option table supplies paths, texts as typed and whether
// an option was given. make_run_choices copies most settings but moves the payload and the input
// events out, so a caller should not read those two from its settings afterwards. The small
// helpers query the option table, and the last step records the name of an option this build
// cannot serve without stopping anything itself.
std::optional<std::string> text_of(const OptionValues& o, OptionId id) { return o.value(id); }

// An option without a value counts as off, as does any text other than exactly "on".
bool on(const OptionValues& o, OptionId id) {
    const auto& v = o.value(id);
    return v && *v == "on";
}

// Options that need a subsystem this build does not carry, in the order the
// start of the run would reach them.
std::optional<std::string> first_unavailable(const OptionValues& o) {
    constexpr OptionId needs_subsystem[] = {
        option("--checkpoint-dir"), option("--checkpoint-report"), option("--checkpoint-bram-export"),
        option("--bus-trace"),      option("--dev-port"),
        option("--checkpoint-continuation"), option("--checkpoint-load"),
    };
    // The array order decides which name is returned, not the order on the command line: with
    // --dev-port and --bus-trace both given, the result is --bus-trace.
    for (const OptionId id : needs_subsystem) {
        if (o.given(id)) return std::string(id.spec().name);
    }
    // This one is tested by value, not by presence, so --disc-origin with "off" is not reported.
    // It is reached only when nothing in the list was given.
    if (on(o, option("--disc-origin"))) return std::string("--disc-origin");
    return std::nullopt;
}

}  // namespace

RunChoices make_run_choices(const CommandLine& line, RunSettings&& s) {
    const OptionValues& o = line.options;
    RunChoices c;
    BootConfiguration& b = s.boot;
    // Any form other than the first two falls through to hucard_reset, so a new BootForm needs its
    // own case here.
    c.form = b.form == BootForm::raw_payload         ? RunForm::raw_payload
             : b.form == BootForm::system_card_reset ? RunForm::system_card_reset
                                                     : RunForm::hucard_reset;
    c.image_path = b.image_path;
    c.hucard_profile = b.hucard_profile;
    c.system_card_profile = b.system_card_profile;
    c.profile_text = b.profile_text;
    c.physical_load = b.physical_load;
    c.payload = std::move(b.payload);
    c.cpu = b.cpu;
    c.max_steps = b.max_steps;
    c.max_ticks = b.max_ticks;
    c.tier_text = b.tier_text;

    c.bios_path = text_of(o, option("--bios"));
    c.bram_path = text_of(o, option("--bram"));
    c.bram_out_path = text_of(o, option("--bram-out"));
    c.toc_path = text_of(o, option("--toc"));
    c.disc_path = text_of(o, option("--disc"));
    // An absent option becomes an empty string, so readers cannot tell the two apart.
    c.libchdr_path = text_of(o, option("--libchdr")).value_or("");
    c.rom_header = text_of(o, option("--rom-header"));
    c.rom_encoding = text_of(o, option("--rom-encoding"));
    c.arcade_card = o.given(option("--arcade-card"));
    c.cd_unknown_status = s.cd.unknown_status;
    c.cd_timing = s.cd.timing;
    c.cd_subchannel = s.cd.subchannel;
    c.cd_subchannel_given = o.given(option("--cd-subchannel"));
    c.vdc_access = text_of(o, option("--vdc-access"));
    c.joypad_japan = s.pads.region == 1;
    c.multitap = s.pads.multitap;
    c.pad_type = s.pads.type;
    c.buttons = s.pads.buttons;

    c.audio_enabled = s.audio.enabled;
    // Both halves matter: audio that is enabled without the option leaves this false, and so does
    // the option when audio ends up disabled.
    c.audio_explicit = o.given(option("--audio-output")) && s.audio.enabled;
    c.audio_profile = s.audio.profile;
    c.audio_rate = s.audio.rate_hz;
    c.audio_timing = s.audio.timing;
    c.audio_out_path = text_of(o, option("--audio-out"));
    c.wav_frames = s.audio.wav_frames;

    c.window_scale = s.desktop.window_scale;
    c.hidden = s.desktop.hidden;
    c.unthrottled = s.desktop.unthrottled;
    c.fullscreen = s.desktop.fullscreen;
    c.display_mode = s.desktop.display_mode;
    c.display_filter = s.desktop.display_filter;
    c.shader = s.desktop.shader;
    c.input_profile = text_of(o, option("--input-profile")).value_or("");
    c.shader_parameters = s.desktop.shader_parameters;
    c.effects = s.desktop.effects;
    c.window_capture_path = text_of(o, option("--window-capture"));
    c.code_capture_path = text_of(o, option("--code-capture"));
    c.capture = s.capture;
    c.frame_out_path = text_of(o, option("--frame-out"));

    c.wall_seconds = s.wall_seconds;
    c.native_span_given = o.given(option("--native-span"));
    c.native_span = s.native_span;
    c.video_continuous = s.video_mode == "continuous";
    c.input_events = std::move(s.input_events);
    c.unavailable_option = first_unavailable(o);
    return c;
}

}  // namespace kov
