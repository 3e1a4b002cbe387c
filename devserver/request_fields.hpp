// The fields of one development request and the rules by which commands
// read them: a required or defaulted integer or string, and the list of
// fields a command takes besides "id" and "cmd".
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>

namespace kov::detail::dev {

// One value of a flat request: an unsigned integer up to 2^53 - 1 or a byte
// string.
struct Value {
    bool is_string = false;
    std::string text;
    std::uint64_t number = 0;
};

// A request holds at most this many fields.
constexpr std::size_t max_request_fields = 10;

class RequestFields {
public:
    // False when the key is already present.
    bool add(std::string key, Value value);
    std::size_t size() const { return fields_.size(); }
    bool has(std::string_view name) const { return fields_.find(name) != fields_.end(); }

    // An absent field gives "missing NAME" when required, else `fallback`;
    // a field of the other kind gives "expected integer NAME" or
    // "expected string NAME".
    std::uint64_t integer_field(std::string_view name, std::uint64_t fallback, bool required) const;
    std::string string_field(std::string_view name, std::string_view fallback, bool required) const;
    std::uint64_t integer_field(std::string_view name) const { return integer_field(name, 0, true); }
    std::string string_field(std::string_view name) const { return string_field(name, {}, true); }

    // "unknown request field" for any field other than "id", "cmd" and those
    // listed. The message leaves the field unnamed.
    void require_allowed_fields(std::initializer_list<std::string_view> names) const;

private:
    std::map<std::string, Value, std::less<>> fields_;
};

}  // namespace kov::detail::dev
