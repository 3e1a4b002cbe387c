// The words of the command line that choose one of a fixed set, one table
// per enum, indexed by the enum's number. The option table accepts exactly
// these words, start-up validation turns a typed word into the enum, and the
// run report names a value with the same table, so a word is spelt once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "cd/cd_control.hpp"
#include "cd/seek_timing.hpp"
#include "core/cpu.hpp"
#include "core/memory_map.hpp"
#include "desktop/desktop_settings.hpp"
#include "desktop/display_shader.hpp"
#include "diagnostics/code_capture.hpp"
#include "sound/audio_output.hpp"
#include "sound/audio_rates.hpp"

namespace kov {

// Choices the front end alone knows; the others are the machine's, the
// desktop's or the code capture's own enums.
enum class Toggle : std::uint8_t { off, on };
enum class Tier : std::uint8_t { native, hybrid };  // the positional execution mode
enum class ArcadeCardModel : std::uint8_t { duo };
enum class VideoOutputMode : std::uint8_t { snapshot, continuous };
enum class VdcAccess : std::uint8_t { queued, immediate };
enum class PadType : std::uint8_t { two_button, six_button };  // --joypad "2", "6"
enum class JoypadRegion : std::uint8_t { usa, japan };
enum class AudioRate : std::uint8_t { hz_44100, hz_48000 };   // --audio-rate, compared as text
enum class TitleMode : std::uint8_t { pristine, enhanced };

// OptionWords<E>::words[n] is the word of the value numbered n. An enum
// without a table has no words and does not compile with the functions below.
template <typename E>
struct OptionWords;

template <> struct OptionWords<Toggle> {
    static constexpr std::array<std::string_view, 2> words = {"off", "on"};
};
template <> struct OptionWords<Tier> {
    static constexpr std::array<std::string_view, 2> words = {"native", "hybrid"};
};
// "none" is the profile text of the forms without a HuCard (and of those
// without a System Card); the reset forms accept only the other words.
template <> struct OptionWords<HuCardProfile> {
    static constexpr std::array<std::string_view, 4> words = {"none", "base", "sf2", "populous"};
};
template <> struct OptionWords<SystemCardProfile> {
    static constexpr std::array<std::string_view, 3> words = {"none", "standard", "super"};
};
template <> struct OptionWords<HuCardHeader> {
    static constexpr std::array<std::string_view, 2> words = {"none", "copier512"};
};
template <> struct OptionWords<HuCardEncoding> {
    static constexpr std::array<std::string_view, 2> words = {"linear", "bit-reversed"};
};
template <> struct OptionWords<ArcadeCardModel> {
    static constexpr std::array<std::string_view, 1> words = {"duo"};
};
template <> struct OptionWords<CdUnknownCommandPolicy> {
    static constexpr std::array<std::string_view, 3> words = {"fault", "vesk-good", "nec-invalid"};
};
template <> struct OptionWords<CdTimingProfile> {
    static constexpr std::array<std::string_view, 2> words = {"fixed", "vesk-distance"};
};
template <> struct OptionWords<CdSubchannelProfile> {
    static constexpr std::array<std::string_view, 2> words = {"synthesized", "captured-q"};
};
template <> struct OptionWords<VideoOutputMode> {
    static constexpr std::array<std::string_view, 2> words = {"snapshot", "continuous"};
};
template <> struct OptionWords<VdcAccess> {
    static constexpr std::array<std::string_view, 2> words = {"queued", "immediate"};
};
template <> struct OptionWords<PadType> {
    static constexpr std::array<std::string_view, 2> words = {"2", "6"};
};
template <> struct OptionWords<JoypadRegion> {
    static constexpr std::array<std::string_view, 2> words = {"usa", "japan"};
};
template <> struct OptionWords<AudioProfile> {
    static constexpr std::array<std::string_view, 2> words = {"raw", "filtered"};
};
template <> struct OptionWords<AudioRate> {
    static constexpr std::array<std::string_view, 2> words = {"44100", "48000"};
};
template <> struct OptionWords<AudioTiming> {
    static constexpr std::array<std::string_view, 2> words = {"vesk", "legacy"};
};
// The display's words belong to the desktop, whose settings they name.
template <> struct OptionWords<DisplayMode> {
    static constexpr std::array<std::string_view, 4> words = display_mode_words;
};
template <> struct OptionWords<DisplayFilter> {
    static constexpr std::array<std::string_view, 2> words = display_filter_words;
};
template <> struct OptionWords<DisplayShader> {
    static constexpr std::array<std::string_view, 7> words = {"off", "sharp", "crt", "smooth",
                                                              "lcd", "mono", "crt-mask"};
};
template <> struct OptionWords<CodeCapture::Profile> {
    static constexpr std::array<std::string_view, 2> words = {"legacy", "extended"};
};
template <> struct OptionWords<TitleMode> {
    static constexpr std::array<std::string_view, 2> words = {"pristine", "enhanced"};
};

template <typename E>
constexpr std::span<const std::string_view> words_of() {
    return OptionWords<E>::words;
}

// The word of `value`. Every value of a front-end choice has one; a machine
// value read back from a device is checked by its writer before it is named.
template <typename E>
constexpr std::string_view word_of(E value) {
    return OptionWords<E>::words.at(static_cast<std::size_t>(value));
}

// The value whose word is exactly `text` (whole, case-sensitive), or none.
template <typename E>
constexpr std::optional<E> word_value(std::string_view text) {
    const auto& words = OptionWords<E>::words;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (words[i] == text) return static_cast<E>(i);
    }
    return std::nullopt;
}

// The tables follow the numbering of enums defined elsewhere; a renumbered
// enum fails here rather than naming the wrong value.
static_assert(word_of(HuCardProfile::populous) == "populous");
static_assert(word_of(SystemCardProfile::super) == "super");
static_assert(word_of(HuCardHeader::copier512) == "copier512");
static_assert(word_of(HuCardEncoding::bit_reversed) == "bit-reversed");
static_assert(word_of(CdUnknownCommandPolicy::nec_invalid) == "nec-invalid");
static_assert(word_of(CdTimingProfile::vesk_distance) == "vesk-distance");
static_assert(word_of(CdSubchannelProfile::captured_q) == "captured-q");
static_assert(word_of(AudioProfile::filtered) == "filtered");
static_assert(word_of(AudioTiming::legacy) == "legacy");
static_assert(word_of(DisplayShader::crt_mask) == "crt-mask");
static_assert(word_of(CodeCapture::Profile::extended) == "extended");

// What the words stand for where the machine or the hosts take a number.
constexpr ExecutionPolicy execution_policy(Tier tier) {
    return tier == Tier::hybrid ? ExecutionPolicy::hybrid : ExecutionPolicy::native;
}
constexpr std::uint32_t buttons_per_pad(PadType type) { return type == PadType::six_button ? 6 : 2; }
constexpr std::uint32_t hertz(AudioRate rate) {
    return rate == AudioRate::hz_48000 ? resampled_rate_hz : cd_sample_rate_hz;
}
namespace detail {
// A rate's word is compared as text, never read as a number; each must
// still spell the rate it stands for.
constexpr bool spells(std::string_view word, std::uint32_t value) {
    std::uint64_t read = 0;
    for (const char c : word) {
        if (c < '0' || c > '9') return false;
        read = read * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return !word.empty() && read == value;
}
static_assert(spells(word_of(AudioRate::hz_44100), hertz(AudioRate::hz_44100)));
static_assert(spells(word_of(AudioRate::hz_48000), hertz(AudioRate::hz_48000)));
}  // namespace detail

}  // namespace kov
