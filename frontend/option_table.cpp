// Lookups over the option table, and the table's own consistency checks.

#include "frontend/option_table.hpp"

namespace kov {

namespace {

// Compares each pair of rows once. find_option returns the first match, so a second row of the
// same name could never be reached.
constexpr bool names_unique() {
    for (std::size_t i = 0; i < option_table.size(); ++i) {
        for (std::size_t j = i + 1; j < option_table.size(); ++j) {
            if (option_table[i].name == option_table[j].name) {
                return false;
            }
        }
    }
    return true;
}

constexpr std::size_t count_group(OptionGroup group) {
    std::size_t n = 0;
    for (const auto& spec : option_table) {
        n += spec.group == group ? 1 : 0;
    }
    return n;
}

constexpr std::size_t count_host_identity() {
    std::size_t n = 0;
    for (const auto& spec : option_table) {
        n += spec.host_identity ? 1 : 0;
    }
    return n;
}

// A word option's default is one of its own words.
constexpr bool word_defaults_are_words() {
    for (const auto& spec : option_table) {
        // Rows with only one of the two are skipped: --arcade-card has words but no default,
        // --buttons has a default but no words.
        if (spec.words.empty() || !spec.default_text) continue;
        bool found = false;
        for (const auto word : spec.words) found = found || word == *spec.default_text;
        if (!found) return false;
    }
    return true;
}

// Validation reads an option's word through the table of its enum; the row
// must list that very table, or the two would number the words differently.
template <typename E>
constexpr bool lists_words_of(std::string_view name) {
    // Compares addresses, so an equal list stored elsewhere does not pass. The size is needed too,
    // because a shortened span can start at the same address. A misspelt name dereferences an
    // empty optional, which is no constant expression and stops the build.
    return find_option(name)->spec().words.data() == words_of<E>().data() &&
           find_option(name)->spec().words.size() == words_of<E>().size();
}

// Goes by kind, so --checkpoint-inspect, a word option that lists only part of the toggle table,
// is not held to this.
constexpr bool toggles_list_toggle_words() {
    for (const auto& spec : option_table) {
        if (spec.kind == OptionKind::toggle && spec.words.data() != words_of<Toggle>().data()) return false;
    }
    return true;
}

// Zero must still give one digit, and 60000 must keep its trailing zeros.
static_assert(detail::decimal_text<0> == "0");
static_assert(detail::decimal_text<8> == "8");
static_assert(detail::decimal_text<60000> == "60000");
static_assert(names_unique());
static_assert(toggles_list_toggle_words());
static_assert(word_defaults_are_words());
static_assert(lists_words_of<HuCardHeader>("--rom-header"));
static_assert(lists_words_of<HuCardEncoding>("--rom-encoding"));
static_assert(lists_words_of<ArcadeCardModel>("--arcade-card"));
static_assert(lists_words_of<CdUnknownCommandPolicy>("--cd-unknown-status"));
static_assert(lists_words_of<CdTimingProfile>("--cd-timing"));
static_assert(lists_words_of<CdSubchannelProfile>("--cd-subchannel"));
static_assert(lists_words_of<VideoOutputMode>("--video-output"));
static_assert(lists_words_of<VdcAccess>("--vdc-access"));
static_assert(lists_words_of<PadType>("--joypad"));
static_assert(lists_words_of<JoypadRegion>("--joypad-region"));
static_assert(lists_words_of<AudioProfile>("--audio-profile"));
static_assert(lists_words_of<AudioRate>("--audio-rate"));
static_assert(lists_words_of<AudioTiming>("--audio-timing"));
static_assert(lists_words_of<DisplayMode>("--display-mode"));
static_assert(lists_words_of<DisplayFilter>("--display-filter"));
static_assert(lists_words_of<DisplayShader>("--display-shader"));
static_assert(lists_words_of<CodeCapture::Profile>("--capture-profile"));
// The three group counts add up to option_count, 22 + 23 + 29 = 74. Adding, removing or regrouping
// a row means changing them here as well.
static_assert(count_group(OptionGroup::boot_machine) == 22);
static_assert(count_group(OptionGroup::audio_desktop) == 23);
static_assert(count_group(OptionGroup::development) == 29);
// 13 rows of the boot group and 4 of the audio group. A change here means that the checkpoint host
// identity covers different options.
static_assert(count_host_identity() == 17);

}  // namespace

// The match is exact and case-sensitive, and a row without words gives none. The result counts
// within the row's own list, so it equals the enum value only if the row lists the whole table:
// "on" is 0 for --checkpoint-inspect, whose list starts one word later.
std::optional<std::size_t> word_index(OptionId id, std::string_view text) {
    const auto& words = id.spec().words;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (words[i] == text) {
            return i;
        }
    }
    return std::nullopt;
}

}  // namespace kov
