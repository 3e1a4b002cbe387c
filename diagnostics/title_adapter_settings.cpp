// Adapter names, digests and the settings text of a title adapter.
#include "diagnostics/title_adapter_settings.hpp"

#include <charconv>
#include <optional>

#include "platform/fault.hpp"

namespace kov::detail {

namespace {

// Decides which adapter names are legal and converts settings between text and numbers.
// assign_title_settings overwrites entries of a vector that already holds a value for each
// setting, and canonical_title_settings prints the whole vector in one fixed spelling. Both rely
// on the values standing in the same order as the settings. A throw partway through leaves earlier
// assignments in place, so the caller must discard the values.
constexpr std::size_t max_name_chars = 64;
constexpr std::size_t max_settings_chars = 4096;

// A decimal text that reads back as itself: no '+', no leading zero, no
// "-0". Each value then has one spelling, so two settings texts that mean
// the same thing bind to the same digest.
std::optional<std::int64_t> canonical_decimal(std::string_view text) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character it can't use, so "12x" parses as 12 and is caught
    // only by the end test. A number beyond 64 bits sets the error.
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    char written[24];
    const auto stop = std::to_chars(written, written + sizeof written, value).ptr;
    // Writing the value back exposes other spellings: "007" reads as 7 and is written as "7",
    // which differs. The longest result, the 64-bit minimum, takes 20 characters and fits the
    // buffer.
    if (std::string_view(written, static_cast<std::size_t>(stop - written)) != text) return std::nullopt;
    return value;
}

}  // namespace

bool is_title_adapter_name(std::string_view text) {
    if (text.empty() || text.size() > max_name_chars) return false;
    if (text[0] < 'a' || text[0] > 'z') return false;
    for (const char c : text) {
        // Keeping ',' and '=' out of names is what lets the settings text be split without
        // quoting.
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-')) return false;
    }
    return true;
}

void assign_title_settings(const std::vector<TitleSettingSpec>& sorted, std::string_view text,
                           std::vector<std::int64_t>& values) {
    if (text.size() > max_settings_chars) throw Fault("title adapter settings exceed limit");
    if (text.empty()) return;
    std::vector<bool> assigned(sorted.size(), false);
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = text.find(',', start);
        const std::string_view assignment =
            text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        const std::size_t equals = assignment.find('=');
        // Refuses "a", "=5" and "a=", and also the empty piece in "a=1,,b=2". Only the first '='
        // splits, so "a=1=2" leaves "1=2" as the value, which then fails as a number.
        if (equals == std::string_view::npos || equals == 0 || equals + 1 == assignment.size()) {
            throw Fault("invalid title adapter setting assignment");
        }
        const std::string_view name = assignment.substr(0, equals);
        std::size_t index = 0;
        while (index < sorted.size() && sorted[index].name != name) ++index;
        if (index == sorted.size()) throw Fault("unknown title adapter setting");
        if (assigned[index]) throw Fault("duplicate title adapter setting");
        const std::optional<std::int64_t> value = canonical_decimal(assignment.substr(equals + 1));
        if (!value || *value < sorted[index].minimum || *value > sorted[index].maximum) {
            throw Fault("invalid or out-of-range title adapter setting");
        }
        values[index] = *value;
        assigned[index] = true;
        if (comma == std::string_view::npos) return;
        start = comma + 1;
        // A trailing comma, as in "a=1,", would otherwise start one more pass on an empty piece.
        if (start == text.size()) throw Fault("empty title adapter setting assignment");
    }
}

std::string canonical_title_settings(const std::vector<TitleSettingSpec>& sorted,
                                     const std::vector<std::int64_t>& values, bool defaults_only) {
    std::string text;
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        if (defaults_only && values[i] != sorted[i].default_value) {
            throw Fault("pristine title mode requires default settings");
        }
        if (i > 0) text += ',';
        text += sorted[i].name;
        text += '=';
        text += std::to_string(values[i]);
    }
    return text;
}

}  // namespace kov::detail
