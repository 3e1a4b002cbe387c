// Scripted joypad input: the "KOV_INPUT 1" text file that sets the complete
// button state of all five pads from given master-clock ticks on. The run
// loop applies the events; the checkpoint code saves how many were applied.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kov {

// One scripted joypad change: from `tick` on, the five pads hold these
// buttons (bit 0 button i up to bit 11 button vi; a set bit is held).
struct InputEvent {
    std::uint64_t tick = 0;
    std::array<std::uint16_t, 5> masks{};

    bool operator==(const InputEvent&) const = default;
};

inline constexpr std::size_t input_script_max_bytes = 16384;
inline constexpr std::size_t input_script_max_events = 256;

// Reads the whole script at `path` (UTF-8) and returns its events in file
// order, ticks strictly increasing. Throws kov::Fault with a fixed message
// for any fault in the file; no partial list is returned.
std::vector<InputEvent> read_input_script(const std::string& path);

namespace detail {

// A field of an event line: decimal digits, or "0x"/"0X" and at least one
// hexadecimal digit; no sign, nothing else, at most 2^64 - 1.
std::uint64_t input_script_number(std::string_view text);

// Parses script text that has already passed the size and byte checks.
std::vector<InputEvent> parse_input_script(std::string_view text);

}  // namespace detail

}  // namespace kov
