// Lookups over the option table, and the table's own consistency checks.

#include "frontend/option_table.hpp"

namespace kov {

namespace {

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

static_assert(names_unique());
static_assert(count_group(OptionGroup::boot_machine) == 22);
static_assert(count_group(OptionGroup::audio_desktop) == 23);
static_assert(count_group(OptionGroup::development) == 29);
static_assert(count_host_identity() == 17);

}  // namespace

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
