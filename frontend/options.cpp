// Collection of name and value pairs into the option slots.

#include "frontend/options.hpp"

#include "platform/fault.hpp"

namespace kov {

// Keeps one slot per option, indexed as in the option table. A slot is filled at most once, and
// defaults are looked up on reading, never stored, so a typed value stays distinguishable from a
// default.
void OptionValues::collect(std::string_view name, std::string value) {
    const auto id = find_option(name);
    if (!id || slots_[id->index].has_value()) {
        throw Fault("unknown or duplicate optional argument");
    }
    slots_[id->index] = std::move(value);
}

std::optional<std::string_view> OptionValues::value_or_default(OptionId id) const {
    const auto& typed = slots_[id.index];
    if (typed) {
        // The view points into the slot, so it must not outlive this object.
        return std::string_view(*typed);
    }
    return id.spec().default_text;
}

OptionValues OptionValues::host_identity_texts() const {
    OptionValues kept;
    for (std::size_t i = 0; i < option_count; ++i) {
        if (option_table[i].host_identity) kept.slots_[i] = slots_[i];
    }
    return kept;
}

}  // namespace kov
