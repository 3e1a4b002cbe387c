// The vocabulary of desktop input profiles: key names by scancode and
// gamepad button names, spelled as SDL3 spells them so that a profile file
// means the same on every build, whatever SDL version the host links.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kov {

// Scancodes are indices 0..511 of the key tables; SDL3 names 0..290.
inline constexpr std::uint32_t key_scancode_count = 512;
// Gamepad buttons 0..25 have names (SDL3's list; SDL2 reports 0..20 only).
inline constexpr std::uint32_t gamepad_button_count = 26;

// Scancodes with a fixed meaning in the host (USB HID usage numbers).
inline constexpr std::uint32_t scancode_return = 40;
inline constexpr std::uint32_t scancode_escape = 41;
inline constexpr std::uint32_t scancode_space = 44;
inline constexpr std::uint32_t scancode_f11 = 68;

// The scancode whose name matches, ignoring ASCII case; the first in table
// order wins (two scancodes are both called "Return"). None for an unknown
// or empty name.
std::optional<std::uint32_t> scancode_from_name(std::string_view name);
// The name of a scancode, "" for one without a name.
std::string_view scancode_name(std::uint32_t scancode);

// "south", "east", "west", "north", or SDL3's button name, ignoring case.
std::optional<std::uint32_t> gamepad_button_from_name(std::string_view name);

// SDL2 numbers the media and application keys above ModeSwitch differently
// from SDL3; this maps a scancode as SDL2 reports it to the SDL3 number the
// tables use (0 for keys SDL3 no longer has). Below 258 both agree.
std::uint32_t scancode_from_sdl2(std::uint32_t sdl2_scancode);

}  // namespace kov
