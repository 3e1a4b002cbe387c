// Field access for development requests.
#include "devserver/request_fields.hpp"

#include <algorithm>

#include "platform/fault.hpp"

namespace kov::detail::dev {
namespace {

// Keeps the fields of one request in a map and hands them out by name and kind. Parsing fills the
// map through add; the readers then look names up, and a broken rule throws a Fault that ends the
// command.
[[noreturn]] void fail(std::string_view prefix, std::string_view name) {
    std::string message(prefix);
    message += name;
    throw Fault(message);
}

}  // namespace

bool RequestFields::add(std::string key, Value value) {
    // emplace leaves the stored value alone when the key exists, so the first of two duplicates
    // stays.
    return fields_.emplace(std::move(key), std::move(value)).second;
}

std::uint64_t RequestFields::integer_field(std::string_view name, std::uint64_t fallback, bool required) const {
    const auto found = fields_.find(name);
    if (found == fields_.end()) {
        if (required) fail("missing ", name);
        return fallback;
    }
    // The kind is checked for optional fields too: the fallback covers absence, not a string in an
    // integer's place.
    if (found->second.is_string) fail("expected integer ", name);
    return found->second.number;
}

std::string RequestFields::string_field(std::string_view name, std::string_view fallback, bool required) const {
    const auto found = fields_.find(name);
    if (found == fields_.end()) {
        if (required) fail("missing ", name);
        return std::string(fallback);
    }
    if (!found->second.is_string) fail("expected string ", name);
    return found->second.text;
}

void RequestFields::require_allowed_fields(std::initializer_list<std::string_view> names) const {
    for (const auto& [key, value] : fields_) {
        if (key == "id" || key == "cmd") continue;
        if (std::find(names.begin(), names.end(), key) == names.end())
            throw Fault("unknown request field");
    }
}

}  // namespace kov::detail::dev
