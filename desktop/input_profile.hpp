// Desktop input profiles ("kov-desktop-input-1"): which keys and gamepad
// buttons press which joypad action in each of the five controller ports.
// The event loop that applies them lives in the desktop host.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace kov {

inline constexpr std::uint32_t desktop_input_ports = 5;
inline constexpr std::int32_t default_gamepad_deadzone = 16000;

// The joypad actions, by mask bit: bit 0 is "i", bit 11 is "vi".
inline constexpr std::array<std::string_view, 12> actions = {
    "i", "ii", "select", "run", "up", "right", "down", "left", "iii", "iv", "v", "vi"};

inline constexpr std::uint16_t action_up = 1u << 4;
inline constexpr std::uint16_t action_right = 1u << 5;
inline constexpr std::uint16_t action_down = 1u << 6;
inline constexpr std::uint16_t action_left = 1u << 7;

struct DesktopInputSlot {
    std::array<std::uint16_t, 512> keys{};    // by scancode: the mask the key produces
    std::array<std::uint16_t, 32> buttons{};  // by gamepad button (0..25 used)
    std::int32_t index = -1;                  // gamepad position in the sorted list; -1 none
    std::int32_t deadzone = default_gamepad_deadzone;  // left stick, 0..32767

    bool operator==(const DesktopInputSlot&) const = default;
};

struct DesktopInputProfile {
    std::array<DesktopInputSlot, desktop_input_ports> slots{};

    bool operator==(const DesktopInputProfile&) const = default;
};

// Reads and validates a profile file; a kov::Fault names what is wrong.
DesktopInputProfile read_desktop_input_profile(const std::string& path);

// Port 0 on the keyboard and the first gamepad; ports 1 to 4 unbound.
DesktopInputProfile default_desktop_input_profile();

// The gamepad bindings a slot gets when its "gamepad" has no "buttons".
std::array<std::uint16_t, 32> default_gamepad_buttons();

namespace detail {
// The parser behind read_desktop_input_profile, on text already in memory.
DesktopInputProfile parse_desktop_input_profile(std::string_view text);
}  // namespace detail

}  // namespace kov
