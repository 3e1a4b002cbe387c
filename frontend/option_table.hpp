// Every optional argument the program knows: its name, the kind of value it
// takes, the words or range it accepts, its default, the group of options it
// belongs to and whether its text enters the checkpoint host identity. The
// collection of the command line, the lookups, the defaults and the range
// checks all read this one table, and a range a device or diagnostic bounds
// is read from that owner; the checks of combinations live with start-up
// validation.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string_view>

#include "desktop/desktop_host.hpp"
#include "desktop/display_shader.hpp"
#include "desktop/presentation_stamp.hpp"
#include "desktop/wave_writer.hpp"
#include "diagnostics/bus_trace.hpp"
#include "diagnostics/code_capture.hpp"
#include "frontend/option_words.hpp"
#include "sound/audio_rates.hpp"

namespace kov {

enum class OptionKind : std::uint8_t {
    input_path,      // a file the program reads; hashed into the host identity
    output_path,     // a file the run creates; must not exist beforehand
    path,            // any other path (directory, profile, permit)
    toggle,          // exactly "on" or "off"
    word,            // exactly one of the listed words
    numeric_word,    // read by the number rule first, then compared as a word
    number,          // the number rule, then the range (both ends included)
    mask_list,       // one to five comma-separated 12-bit masks
    digest,          // 64 characters of 0-9 and a-f
    revision,        // 40 characters of 0-9 and a-f
    basename,        // a checkpoint file name inside the checkpoint directory
    refused_text,    // any text; refused unless a title adapter is compiled in, which reads it
};

enum class OptionGroup : std::uint8_t {
    boot_machine,       // boot media, machine, CD drive, pads and run limits
    audio_desktop,      // audio, display and desktop
    development,        // development server, checkpoints, diagnostics, titles
};

struct OptionSpec {
    std::string_view name;
    OptionKind kind;
    OptionGroup group;
    // The value used when the option is absent, as the user would type it;
    // empty optional: the feature is off, or the default is worked out from
    // other options at start-up.
    std::optional<std::string_view> default_text;
    bool host_identity;  // enters the host identity as typed, present or absent
    // For word, toggle and numeric_word: the accepted words, which are the
    // table of the option's enum (option_words.hpp): index n is value n.
    std::span<const std::string_view> words;
    // For number: the accepted range, which start-up validation checks.
    // Options whose range depends on other options carry the widest range
    // here (see the comment at their row).
    std::uint64_t minimum;
    std::uint64_t maximum;
};

namespace detail {
inline constexpr std::uint64_t any_u64 = std::numeric_limits<std::uint64_t>::max();

// N in decimal digits, for a row whose default a lower library owns as a
// number: the row then reads it rather than restating it.
template <std::uint64_t N>
struct DecimalText {
    static constexpr std::size_t length = [] {
        std::size_t digits = 1;
        for (std::uint64_t v = N; v >= 10; v /= 10) ++digits;
        return digits;
    }();
    static constexpr std::array<char, length> digits = [] {
        std::array<char, length> text{};
        std::uint64_t v = N;
        for (std::size_t i = length; i-- > 0; v /= 10) text[i] = static_cast<char>('0' + v % 10);
        return text;
    }();
};
template <std::uint64_t N>
inline constexpr std::string_view decimal_text{DecimalText<N>::digits.data(), DecimalText<N>::length};

constexpr OptionSpec text(std::string_view name, OptionKind kind, OptionGroup group,
                          std::optional<std::string_view> default_text = std::nullopt) {
    return {name, kind, group, default_text, false, {}, 0, 0};
}
constexpr OptionSpec words(std::string_view name, OptionKind kind, OptionGroup group,
                           std::span<const std::string_view> accepted,
                           std::optional<std::string_view> default_text, bool host_identity) {
    return {name, kind, group, default_text, host_identity, accepted, 0, 0};
}
constexpr OptionSpec numeric(std::string_view name, OptionGroup group, std::uint64_t minimum,
                             std::uint64_t maximum, std::optional<std::string_view> default_text,
                             bool host_identity = false) {
    return {name, OptionKind::number, group, default_text, host_identity, {}, minimum, maximum};
}
}  // namespace detail

// A WAV capture without --audio-frames keeps this many seconds of output.
inline constexpr std::uint32_t wave_capture_default_seconds = 30;

inline constexpr std::size_t option_count = 74;

// Grouped as above: boot and machine, then audio and desktop, then
// development and diagnostics. Word lists are the enums' own tables, so they
// keep the machine's numbering (--display-shader "crt-mask" is shader 6).
inline constexpr std::array<OptionSpec, option_count> option_table = [] {
    using K = OptionKind;
    using detail::numeric;
    using detail::text;
    using detail::words;
    constexpr auto boot = OptionGroup::boot_machine;
    constexpr auto desk = OptionGroup::audio_desktop;
    constexpr auto dev = OptionGroup::development;
    return std::array<OptionSpec, option_count>{{
        text("--bios", K::input_path, boot),
        text("--bram", K::input_path, boot),
        text("--bram-out", K::output_path, boot),
        text("--toc", K::input_path, boot),
        text("--disc", K::input_path, boot),
        // Without a library the CHD reader is handed an empty path.
        text("--libchdr", K::input_path, boot, ""),
        words("--rom-header", K::word, boot, words_of<HuCardHeader>(), "none", true),
        words("--rom-encoding", K::word, boot, words_of<HuCardEncoding>(), "linear", true),
        words("--arcade-card", K::word, boot, words_of<ArcadeCardModel>(), std::nullopt, true),
        words("--cd-unknown-status", K::word, boot, words_of<CdUnknownCommandPolicy>(), "fault",
              true),
        words("--cd-timing", K::word, boot, words_of<CdTimingProfile>(), "fixed", true),
        words("--cd-subchannel", K::word, boot, words_of<CdSubchannelProfile>(), "synthesized",
              true),
        words("--video-output", K::word, boot, words_of<VideoOutputMode>(), "continuous", true),
        words("--vdc-access", K::word, boot, words_of<VdcAccess>(), "queued", true),
        words("--joypad", K::numeric_word, boot, words_of<PadType>(), "2", true),
        words("--joypad-region", K::word, boot, words_of<JoypadRegion>(), "usa", true),
        words("--multitap", K::toggle, boot, words_of<Toggle>(), "off", true),
        // Default: every pad's mask 0.
        {"--buttons", K::mask_list, boot, "0", true, {}, 0, 0},
        text("--input-script", K::input_path, boot),
        text("--frame-out", K::output_path, boot),
        numeric("--wall-seconds", boot, 1, 86400, std::nullopt),
        numeric("--native-span", boot, 1, CodeCapture::max_native_span, "1", true),

        words("--audio-output", K::toggle, desk, words_of<Toggle>(), "on", true),
        words("--audio-profile", K::word, desk, words_of<AudioProfile>(), "raw", true),
        // Compared as text, never read as a number.
        words("--audio-rate", K::word, desk, words_of<AudioRate>(), "44100", true),
        words("--audio-timing", K::word, desk, words_of<AudioTiming>(), "vesk", true),
        text("--audio-out", K::output_path, desk),
        // 1 to wave_capture_max_seconds times the output rate; by default
        // wave_capture_default_seconds times it.
        numeric("--audio-frames", desk, 1, std::uint64_t{wave_capture_max_seconds} * resampled_rate_hz,
                std::nullopt),
        numeric("--window-scale", desk, 1, DesktopOptions::max_scale,
                detail::decimal_text<DesktopOptions::default_scale>),
        words("--unthrottled", K::toggle, desk, words_of<Toggle>(), "off", false),
        words("--hidden", K::toggle, desk, words_of<Toggle>(), "off", false),
        words("--fullscreen", K::toggle, desk, words_of<Toggle>(), "off", false),
        text("--window-capture", K::output_path, desk),
        words("--display-mode", K::word, desk, words_of<DisplayMode>(), "integer", false),
        words("--display-filter", K::word, desk, words_of<DisplayFilter>(), "nearest", false),
        words("--display-shader", K::word, desk, words_of<DisplayShader>(), "off", false),
        numeric("--display-softness", desk, 0, PresentationEffectSettings::max_percent,
                detail::decimal_text<PresentationEffectSettings{}.softness>),
        numeric("--display-persistence", desk, 0, PresentationEffectSettings::max_percent,
                detail::decimal_text<PresentationEffectSettings{}.persistence>),
        // Without a profile the desktop host is handed an empty path and uses
        // its built-in mapping.
        text("--input-profile", K::path, desk, ""),
        // The shader's strengths default to the desktop's own.
        numeric("--shader-scanline", desk, 0, ShaderParameters::max_percent,
                detail::decimal_text<ShaderParameters{}.scanline>),
        numeric("--shader-mask", desk, 0, ShaderParameters::max_percent,
                detail::decimal_text<ShaderParameters{}.mask>),
        numeric("--shader-grid", desk, 0, ShaderParameters::max_percent,
                detail::decimal_text<ShaderParameters{}.grid>),
        numeric("--shader-vignette", desk, 0, ShaderParameters::max_percent,
                detail::decimal_text<ShaderParameters{}.vignette>),
        numeric("--shader-brightness", desk, 0, ShaderParameters::max_gain_percent,
                detail::decimal_text<ShaderParameters{}.brightness>),
        numeric("--shader-saturation", desk, 0, ShaderParameters::max_gain_percent,
                detail::decimal_text<ShaderParameters{}.saturation>),

        numeric("--dev-port", dev, 0, 65535, std::nullopt),
        words("--dev-start-paused", K::toggle, dev, words_of<Toggle>(), "off", false),
        words("--dev-memory-write", K::toggle, dev, words_of<Toggle>(), "off", false),
        words("--dev-reference", K::toggle, dev, words_of<Toggle>(), "off", false),
        text("--checkpoint-dir", K::path, dev),
        text("--checkpoint-context", K::digest, dev),
        text("--checkpoint-load", K::basename, dev),
        // Only the word "on" of the toggle; absent means off.
        words("--checkpoint-inspect", K::word, dev, words_of<Toggle>().subspan(1), std::nullopt,
              false),
        text("--checkpoint-continuation", K::path, dev),
        text("--checkpoint-continuation-sha", K::digest, dev),
        text("--checkpoint-report", K::basename, dev),
        text("--checkpoint-report-sha", K::digest, dev),
        text("--checkpoint-bram-export", K::basename, dev),
        text("--checkpoint-bram-sha", K::digest, dev),
        text("--checkpoint-bram-output", K::output_path, dev),
        text("--code-capture", K::output_path, dev),
        // 1 to 65536 with the legacy profile, 1 to 1048576 with extended.
        numeric("--capture-limit", dev, 1, CodeCapture::extended_limit, "16384"),
        words("--capture-profile", K::word, dev, words_of<CodeCapture::Profile>(), "legacy", false),
        // Absent: capture from the first instruction (start frame 0).
        numeric("--code-capture-start-frame", dev, 0, detail::any_u64, std::nullopt),
        text("--bus-trace", K::output_path, dev),
        numeric("--bus-trace-calls", dev, 1, BusTraceLimits::max_calls, "256"),
        numeric("--bus-trace-events", dev, 1, BusTraceLimits::max_events, "60000"),
        text("--bus-trace-context", K::digest, dev),
        text("--bus-trace-source", K::digest, dev),
        text("--bus-trace-revision", K::revision, dev),
        words("--disc-origin", K::toggle, dev, words_of<Toggle>(), "off", false),
        text("--title-mode", K::refused_text, dev),
        text("--title-settings", K::refused_text, dev),
        text("--title-audit", K::refused_text, dev),
    }};
}();

// A position in option_table.
struct OptionId {
    std::uint8_t index;
    constexpr const OptionSpec& spec() const { return option_table[index]; }
    constexpr bool operator==(const OptionId&) const = default;
};

// The option of exactly this name (case-sensitive, whole text), or none.
constexpr std::optional<OptionId> find_option(std::string_view name) {
    for (std::size_t i = 0; i < option_table.size(); ++i) {
        if (option_table[i].name == name) {
            return OptionId{static_cast<std::uint8_t>(i)};
        }
    }
    return std::nullopt;
}

// The option of a name written in the code; a misspelt name does not compile.
consteval OptionId option(std::string_view name) {
    const auto id = find_option(name);
    if (!id) {
        throw "no such option";
    }
    return *id;
}

// The default of the option called `name` as its row states it, for the
// initial values of the run's settings, so each default is written once.
// Only for rows with a default word, or a default of decimal digits.
// The row is found by the constexpr search rather than `option`: clang 14
// refuses an immediate call whose argument is an immediate function's own
// parameter.
constexpr std::string_view default_text_of(std::string_view name) {
    const auto id = find_option(name);
    if (!id) throw "no such option";
    return *id->spec().default_text;
}
template <typename E>
consteval E default_word(std::string_view name) {
    const auto value = word_value<E>(default_text_of(name));
    if (!value) throw "the default is not one of the option's words";
    return *value;
}
consteval bool default_on(std::string_view name) { return default_word<Toggle>(name) == Toggle::on; }
consteval std::uint64_t default_number(std::string_view name) {
    std::uint64_t value = 0;
    for (const char c : default_text_of(name)) {
        if (c < '0' || c > '9') throw "the default is not a decimal number";
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

// The index of `text` among the option's accepted words, or none.
std::optional<std::size_t> word_index(OptionId id, std::string_view text);

}  // namespace kov
