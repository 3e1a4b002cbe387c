/*
 * Turns a checkpoint origin into one JSON object: the digest as an escaped string, then the
 * counters through a helper that writes its own leading comma, so the digest has to stay first.
 */
#include "diagnostics/checkpoint_origin.hpp"

#include <charconv>
#include <string_view>

#include "platform/json_string.hpp"

namespace kov {
namespace {

void append_field(std::string& out, std::string_view key, std::uint64_t value) {
    out += ",\"";
    out += key;
    out += "\":";
    // Twenty digits fit the largest 64-bit value.
    char digits[20];
    out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

}  // namespace

std::string checkpoint_origin_json(const CheckpointOrigin& origin) {
    std::string out = "{\"sha256\":";
    append_json_string(out, origin.sha256);
    append_field(out, "ticks", origin.ticks);
    append_field(out, "frame", origin.frame);
    append_field(out, "native_steps", origin.native_steps);
    append_field(out, "interpreter_steps", origin.interpreter_steps);
    out += '}';
    return out;
}

}  // namespace kov
