// A small writer of compact JSON text (no whitespace) for the run report:
// objects and arrays nest, separators are placed automatically, numbers are
// decimal. Strings are escaped to printable ASCII, though every string the
// report writes is fixed text, a validated word or lower-case hexadecimal.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kov {

class JsonWriter {
public:
    JsonWriter& key(std::string_view name);
    JsonWriter& begin_object();
    JsonWriter& end_object();
    JsonWriter& begin_array();
    JsonWriter& end_array();
    JsonWriter& number(std::uint64_t value);
    JsonWriter& signed_number(std::int64_t value);
    JsonWriter& boolean(bool value);
    JsonWriter& string(std::string_view value);
    JsonWriter& null();
    // An already complete JSON value, written as it is.
    JsonWriter& raw(std::string_view json);

    // Shorthands for "key":value.
    JsonWriter& field(std::string_view name, std::uint64_t value) { return key(name).number(value); }
    JsonWriter& field_bool(std::string_view name, bool value) { return key(name).boolean(value); }
    JsonWriter& field_text(std::string_view name, std::string_view value) { return key(name).string(value); }

    const std::string& text() const { return out_; }

private:
    void separate();
    std::string out_;
    // One entry per open container: true once it holds a member or element.
    std::vector<bool> filled_;
    bool after_key_ = false;
};

}  // namespace kov
