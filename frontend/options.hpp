// The option values collected from the command line: for each option of the
// option table the text the user typed, or absent. Nothing is interpreted
// here; defaults are applied where a value is used.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "frontend/option_table.hpp"

namespace kov {

class OptionValues {
public:
    // Stores `value` under the option called `name`. Throws kov::Fault
    // "unknown or duplicate optional argument" when no option has exactly
    // that name or the option already holds a value.
    void collect(std::string_view name, std::string value);

    bool given(OptionId id) const { return slots_[id.index].has_value(); }

    // The typed text, or none when the option was not given.
    const std::optional<std::string>& value(OptionId id) const { return slots_[id.index]; }

    // The typed text, else the table's default; none when the option is
    // absent and has no default.
    std::optional<std::string_view> value_or_default(OptionId id) const;

    // A copy holding only the options whose text enters the host identity.
    OptionValues host_identity_texts() const;

    bool operator==(const OptionValues&) const = default;

private:
    std::array<std::optional<std::string>, option_count> slots_;
};

}  // namespace kov
