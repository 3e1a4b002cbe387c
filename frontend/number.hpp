// The one number syntax of the command line: every numeric positional
// argument and option value is read by this function and nothing else.
#pragma once

#include <cstdint>
#include <string_view>

namespace kov {

// Reads `text` as one unsigned 64-bit integer with automatic base: optional
// leading white space and "+", then "0x"/"0X" and hexadecimal digits, "0" and
// octal digits, or decimal digits, and nothing after the digits.
// No digits: std::invalid_argument; 2^64 or more: std::out_of_range (both
// from the standard library, with its own message). A minus sign or anything
// after the digits: kov::Fault "invalid nonnegative number".
std::uint64_t number(std::string_view text);

}  // namespace kov
