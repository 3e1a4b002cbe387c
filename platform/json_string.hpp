// JSON string literals made of printable ASCII alone, whatever bytes they
// carry: the run report, the development protocol and the bus trace write
// every string through this, so no reader meets raw control bytes or a byte
// sequence that is not UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace kov {

// Appends `bytes` between double quotes. A quote and a backslash get a
// backslash before them; every byte below 0x20 or from 0x7F up becomes \u00
// and two lower-case hexadecimal digits (a newline is \u000a, byte 0xE9 is
// \u00e9), so each byte stands for itself and nothing is read as UTF-8.
void append_json_string(std::string& out, std::string_view bytes);

}  // namespace kov
