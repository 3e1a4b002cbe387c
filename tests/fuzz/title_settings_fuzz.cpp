// The title-adapter settings on any declared settings and any settings text,
// through the runtime's construction: the outcome (the refusal's message, or
// every value and the canonical text) equals what a reader written here from
// the settings rules gives; an accepted text's canonical form, and its
// assignments in reverse order, bind to the same canonical text and digest.
// Input: a byte whose bits 0-1 choose the mode (pristine, enhanced, or one
// of two misspellings) and bits 2-4 the number of settings; four bytes per
// setting choosing its name, minimum, maximum and default from small pools;
// then the settings text.
#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "diagnostics/title_adapter_runtime.hpp"
#include "platform/fault.hpp"
#include "tests/fuzz/support/fuzz_support.hpp"

namespace {

using namespace kov;

constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t highest = std::numeric_limits<std::int64_t>::max();

// The pool mixes good and bad names. "b" stands in it twice, so two different selector bytes can
// still declare a duplicate, and the strings of 64 and 65 letters lie on either side of the length
// limit.
const std::array<std::string, 16> names = {
    "a", "b", "ab", "a_b", "lives", "speed", "z-9", "a0", "A", "1a", "", std::string(64, 'x'), std::string(65, 'x'),
    "b", "ba", "a-"};
// Minimum, maximum and default are drawn separately, so a range may be reversed or may leave out
// its default.
constexpr std::array<std::int64_t, 16> values = {lowest, lowest + 1, -100, -10, -1, 0, 1, 2,
                                                 9,      10,         99,   100, 12345, highest - 1, highest, 3};
constexpr std::array<std::string_view, 4> modes = {"pristine", "enhanced", "enhanced ", "Pristine"};

const fuzz::Refusal refusal{{
    "title adapter mode requires pristine or enhanced",
    "invalid title adapter setting specification",
    "title adapter settings exceed limit",
    "invalid title adapter setting assignment",
    "unknown title adapter setting",
    "duplicate title adapter setting",
    "invalid or out-of-range title adapter setting",
    "empty title adapter setting assignment",
    "pristine title mode requires default settings",
}};

TitleAdapterSpec base_spec() {
    TitleAdapterSpec spec;
    spec.id = "fuzz";
    spec.manifest_sha256 = std::string(64, 'e');
    spec.state_bytes = 4;
    spec.events.push_back({"nop", 0xE000, {0xFF, 0xF8, 0, 0, 0, 0, 0, 0x80}, 0, {0xEA}});
    spec.handler = [](TitleAdapterContext&) {};
    return spec;
}

// ---- The settings rules ----

struct Outcome {
    std::string refusal;  // empty when accepted
    // In order of setting name, not of declaration.
    std::vector<std::int64_t> values;
    std::string canonical;
};

Outcome refused(std::string message) {
    Outcome out;
    out.refusal = std::move(message);
    return out;
}

bool adapter_name(std::string_view text) {
    // The empty test comes first because text[0] is read in the same condition.
    if (text.empty() || text.size() > 64 || text[0] < 'a' || text[0] > 'z') return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
}

// A signed decimal that reads back as itself: "-" only before a non-zero
// value, no "+", no leading zero, within 64 bits.
std::optional<std::int64_t> decimal(std::string_view text) {
    const bool negative = !text.empty() && text[0] == '-';
    const std::string_view digits = negative ? text.substr(1) : text;
    // Nineteen digits are enough for any 64-bit signed value. The cap also keeps the sum below far
    // inside 128 bits, so it cannot overflow before it is compared with the limit.
    if (digits.empty() || digits.size() > 19) return std::nullopt;
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    if (digits.size() > 1 && digits[0] == '0') return std::nullopt;
    if (negative && digits == "0") return std::nullopt;
    unsigned __int128 magnitude = 0;
    for (const char c : digits) magnitude = magnitude * 10 + static_cast<unsigned>(c - '0');
    // The negative side reaches one further: "-9223372036854775808" is accepted, while the same
    // digits without the sign are refused.
    const unsigned __int128 limit = negative ? static_cast<unsigned __int128>(highest) + 1 : highest;
    if (magnitude > limit) return std::nullopt;
    // Negated while still 128 bits wide, since the magnitude of the lowest value does not fit a
    // signed 64-bit integer.
    return negative ? static_cast<std::int64_t>(-static_cast<__int128>(magnitude))
                    : static_cast<std::int64_t>(magnitude);
}

// The order of the checks is part of the result, because the caller compares the refusal's
// message: mode first, then the declared settings, the text's length, the assignments from left to
// right, and last the pristine rule. An input that breaks several rules must report the first of
// them. The settings are taken by value because they are sorted here.
Outcome expected(std::vector<TitleSettingSpec> settings, std::string_view mode, std::string_view text) {
    Outcome out;
    if (mode != "pristine" && mode != "enhanced") return refused("title adapter mode requires pristine or enhanced");
    // Sorting brings equal names together, so the loop below finds duplicates by looking only at
    // the previous entry: b, a, b becomes a, b, b. It also fixes the order of the values and of
    // the canonical text.
    std::stable_sort(settings.begin(), settings.end(),
                     [](const TitleSettingSpec& a, const TitleSettingSpec& b) { return a.name < b.name; });
    for (std::size_t i = 0; i < settings.size(); ++i) {
        const TitleSettingSpec& s = settings[i];
        if (!adapter_name(s.name) || s.minimum > s.maximum || s.default_value < s.minimum ||
            s.default_value > s.maximum || (i > 0 && settings[i - 1].name == s.name)) {
            return refused("invalid title adapter setting specification");
        }
        // Every setting starts at its default, so one that the text does not name keeps it.
        out.values.push_back(s.default_value);
    }
    if (text.size() > 4096) return refused("title adapter settings exceed limit");
    std::vector<bool> assigned(settings.size(), false);
    std::size_t start = 0;
    // The text is never shortened, so this condition only lets an empty text through with all
    // defaults. Otherwise the loop ends at the break after the last assignment, or with a refusal.
    while (!text.empty()) {
        // Without a further comma, find gives npos, which the min turns into the end of the text.
        // For "a=1,b=2" the pieces are 0 to 3 and 4 to 7.
        const std::size_t comma = std::min(text.find(',', start), text.size());
        const std::string_view assignment = text.substr(start, comma - start);
        const std::size_t equals = assignment.find('=');
        // Only the first "=" divides the piece, so "a=1=2" passes here and fails later as the
        // value "1=2". An empty piece, as in "a=1,,b=2", has no "=" and is refused here.
        if (equals == std::string_view::npos || equals == 0 || equals + 1 == assignment.size()) {
            return refused("invalid title adapter setting assignment");
        }
        const std::string_view name = assignment.substr(0, equals);
        const auto found = std::find_if(settings.begin(), settings.end(),
                                        [&](const TitleSettingSpec& s) { return s.name == name; });
        if (found == settings.end()) return refused("unknown title adapter setting");
        const auto index = static_cast<std::size_t>(found - settings.begin());
        // Tested before the value is read, so "lives=1,lives=x" is refused as a duplicate and not
        // for its bad value. Repeating the same value is refused too.
        if (assigned[index]) return refused("duplicate title adapter setting");
        const std::optional<std::int64_t> value = decimal(assignment.substr(equals + 1));
        if (!value || *value < found->minimum || *value > found->maximum) {
            return refused("invalid or out-of-range title adapter setting");
        }
        out.values[index] = *value;
        assigned[index] = true;
        if (comma == text.size()) break;
        start = comma + 1;
        // A trailing comma has a message of its own. Without this return the next round would see
        // an empty piece and give the message for a malformed assignment.
        if (start == text.size()) return refused("empty title adapter setting assignment");
    }
    for (std::size_t i = 0; i < settings.size(); ++i) {
        // Values are compared, not the presence of an assignment, so pristine mode allows a text
        // that spells out the defaults.
        if (mode == "pristine" && out.values[i] != settings[i].default_value) {
            return refused("pristine title mode requires default settings");
        }
        out.canonical += (i ? "," : "") + settings[i].name + "=" + std::to_string(out.values[i]);
    }
    return out;
}

// Turns "a=1,b=2" into "b=2,a=1". The separator depends on the output being non-empty, which holds
// for an accepted text because none of its pieces is empty.
std::string reversed_assignments(std::string_view text) {
    std::vector<std::string_view> pieces;
    for (std::size_t start = 0;;) {
        const std::size_t comma = text.find(',', start);
        pieces.push_back(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    std::string out;
    for (auto piece = pieces.rbegin(); piece != pieces.rend(); ++piece) {
        out += (out.empty() ? "" : ",") + std::string(*piece);
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view mode = modes[data[0] & 3];
    // Zero to seven settings. A first byte of 0x0D means enhanced mode with three settings, so the
    // text starts at byte 13.
    const std::size_t count = (data[0] >> 2) & 7;
    if (size < 1 + 4 * count) return 0;
    TitleAdapterSpec spec = base_spec();
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* s = data + 1 + 4 * i;
        spec.settings.push_back({names[s[0] & 15], values[s[1] & 15], values[s[2] & 15], values[s[3] & 15]});
    }
    const std::string_view text = fuzz::text_of(std::span(data + 1 + 4 * count, size - 1 - 4 * count));

    const Outcome rules = expected(spec.settings, mode, text);
    std::optional<TitleAdapterRuntime> runtime;
    std::string message;
    const bool built = fuzz::accepted<Fault>(
        [&] {
            // The message is kept for the comparison below, and the bare throw passes the same
            // fault on to the check against the known refusals.
            try {
                runtime.emplace(&spec, mode, text);
            } catch (const Fault& fault) {
                message = fault.what();
                throw;
            }
        },
        refusal);
    if (!built) {
        if (message != rules.refusal) {
            fuzz::finding("refused with \"" + message + "\" where the rules give \"" +
                          (rules.refusal.empty() ? "acceptance" : rules.refusal) + "\"");
        }
        return 0;
    }
    if (!rules.refusal.empty()) fuzz::finding("accepted where the rules give \"" + rules.refusal + "\"");
    fuzz::require(runtime->setting_values() == rules.values, "other values than the rules give");
    fuzz::require(runtime->canonical_settings() == rules.canonical, "another canonical text than the rules give");
    fuzz::require(runtime->binding_digest().size() == 64, "a binding digest that is not 64 characters");

    // The same settings written otherwise bind the same way.
    for (const std::string& again : {runtime->canonical_settings(), reversed_assignments(text)}) {
        // An empty text reversed is the same input again. Its canonical form is still tried when
        // settings are declared, since that form writes out every default.
        if (text.empty() && again.empty()) continue;
        std::optional<TitleAdapterRuntime> other;
        if (!fuzz::accepted<Fault>([&] { other.emplace(&spec, mode, again); }, refusal)) {
            fuzz::finding("an equivalent settings text was refused: " + again);
        }
        fuzz::require(other->canonical_settings() == runtime->canonical_settings() &&
                          other->binding_digest() == runtime->binding_digest(),
                      "an equivalent settings text binds otherwise");
    }
    return 0;
}
