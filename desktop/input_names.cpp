// Name tables of the input vocabulary, copied from SDL3's spelling.
#include "desktop/input_names.hpp"

#include <array>

namespace kov {

namespace {

// Translates between key or gamepad button names and the numbers that the input tables are indexed
// by. The scancode table is built at compile time and serves both directions: one lookup scans it
// for a name, the other indexes it directly. Button names have a table of their own, tried after
// the four compass names. Scancodes as SDL2 reports them have to be converted before the table is
// consulted, because it follows SDL3's numbering. The functions share only constant data, so they
// keep no state between calls.
constexpr std::uint32_t named_scancodes = 291;

// Places each list at the scancode of its first entry, so list order is the numbering, and an
// entry inserted in the middle shifts the names behind it. Scancodes that no list reaches, such as
// 0 to 3 or 100, stay empty, which means "no name". The loop counts are written by hand: one
// larger than its list breaks the build, because the table is a constant expression, but a smaller
// one silently drops the last names.
constexpr std::array<std::string_view, named_scancodes> make_scancode_names() {
    std::array<std::string_view, named_scancodes> n{};
    const char* letters[] = {"A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M",
                             "N", "O", "P", "Q", "R", "S", "T", "U", "V", "W", "X", "Y", "Z"};
    for (int i = 0; i < 26; ++i) n[4 + i] = letters[i];
    const char* digits[] = {"1", "2", "3", "4", "5", "6", "7", "8", "9", "0"};
    // The list runs from 1 to 9 and then 0, so "0" lands on 30 + 9 = 39.
    for (int i = 0; i < 10; ++i) n[30 + i] = digits[i];
    const char* row40[] = {"Return", "Escape", "Backspace", "Tab", "Space", "-", "=", "[", "]", "\\",
                           "#", ";", "'", "`", ",", ".", "/", "CapsLock"};
    for (int i = 0; i < 18; ++i) n[40 + i] = row40[i];
    const char* fkeys[] = {"F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11", "F12"};
    for (int i = 0; i < 12; ++i) n[58 + i] = fkeys[i];
    const char* row70[] = {"PrintScreen", "ScrollLock", "Pause", "Insert", "Home", "PageUp", "Delete",
                           "End", "PageDown", "Right", "Left", "Down", "Up", "Numlock", "Keypad /",
                           "Keypad *", "Keypad -", "Keypad +", "Keypad Enter", "Keypad 1", "Keypad 2",
                           "Keypad 3", "Keypad 4", "Keypad 5", "Keypad 6", "Keypad 7", "Keypad 8",
                           "Keypad 9", "Keypad 0", "Keypad ."};
    for (int i = 0; i < 30; ++i) n[70 + i] = row70[i];
    const char* row101[] = {"Application", "Power", "Keypad =", "F13", "F14", "F15", "F16", "F17", "F18",
                            "F19", "F20", "F21", "F22", "F23", "F24", "Execute", "Help", "Menu", "Select",
                            "Stop", "Again", "Undo", "Cut", "Copy", "Paste", "Find", "Mute", "VolumeUp",
                            "VolumeDown"};
    for (int i = 0; i < 29; ++i) n[101 + i] = row101[i];
    n[133] = "Keypad ,";
    n[134] = "Keypad = (AS400)";
    // This run holds the second "Return", at 153 + 5 = 158. A search by name stops at 40, so 158
    // can be turned into a name but not reached from one.
    const char* row153[] = {"AltErase", "SysReq", "Cancel", "Clear", "Prior", "Return",
                            "Separator", "Out", "Oper", "Clear / Again", "CrSel", "ExSel"};
    for (int i = 0; i < 12; ++i) n[153 + i] = row153[i];
    const char* row176[] = {
        "Keypad 00", "Keypad 000", "ThousandsSeparator", "DecimalSeparator", "CurrencyUnit",
        "CurrencySubUnit", "Keypad (", "Keypad )", "Keypad {", "Keypad }", "Keypad Tab",
        "Keypad Backspace", "Keypad A", "Keypad B", "Keypad C", "Keypad D", "Keypad E", "Keypad F",
        "Keypad XOR", "Keypad ^", "Keypad %", "Keypad <", "Keypad >", "Keypad &", "Keypad &&",
        "Keypad |", "Keypad ||", "Keypad :", "Keypad #", "Keypad Space", "Keypad @", "Keypad !",
        "Keypad MemStore", "Keypad MemRecall", "Keypad MemClear", "Keypad MemAdd",
        "Keypad MemSubtract", "Keypad MemMultiply", "Keypad MemDivide", "Keypad +/-",
        "Keypad Clear", "Keypad ClearEntry", "Keypad Binary", "Keypad Octal", "Keypad Decimal",
        "Keypad Hexadecimal"};
    for (int i = 0; i < 46; ++i) n[176 + i] = row176[i];
    const char* mods[] = {"Left Ctrl", "Left Shift", "Left Alt", "Left GUI",
                          "Right Ctrl", "Right Shift", "Right Alt", "Right GUI"};
    for (int i = 0; i < 8; ++i) n[224 + i] = mods[i];
    const char* row257[] = {
        "ModeSwitch", "Sleep", "Wake", "ChannelUp", "ChannelDown", "MediaPlay", "MediaPause",
        "MediaRecord", "MediaFastForward", "MediaRewind", "MediaTrackNext", "MediaTrackPrevious",
        "MediaStop", "Eject", "MediaPlayPause", "MediaSelect", "AC New", "AC Open", "AC Close",
        "AC Exit", "AC Save", "AC Print", "AC Properties", "AC Search", "AC Home", "AC Back",
        "AC Forward", "AC Stop", "AC Refresh", "AC Bookmarks", "SoftLeft", "SoftRight", "Call",
        "EndCall"};
    // The last name lands on 257 + 33 = 290, hence the 291 entries; a longer list needs a larger
    // named_scancodes.
    for (int i = 0; i < 34; ++i) n[257 + i] = row257[i];
    return n;
}

constexpr auto scancode_names = make_scancode_names();

// Button numbers 0..25 as SDL3 names them; 0..3 are the face buttons.
constexpr std::array<std::string_view, gamepad_button_count> button_names = {
    "a",        "b",        "x",        "y",        "back",     "guide",   "start",
    "leftstick", "rightstick", "leftshoulder", "rightshoulder", "dpup", "dpdown",
    "dpleft",   "dpright",  "misc1",    "paddle1",  "paddle2",  "paddle3", "paddle4",
    "touchpad", "misc2",    "misc3",    "misc4",    "misc5",    "misc6"};

// The position is the button number, so "south" and "a" both mean button 0.
constexpr std::array<std::string_view, 4> cardinal_names = {"south", "east", "west", "north"};

// Folds only A to Z, so the result does not depend on the locale. The sizes are compared first
// because the loop indexes both strings by the length of a.
bool equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

}  // namespace

std::optional<std::uint32_t> scancode_from_name(std::string_view name) {
    if (name.empty()) return std::nullopt;
    for (std::uint32_t i = 0; i < named_scancodes; ++i) {
        if (!scancode_names[i].empty() && equal_ignoring_case(name, scancode_names[i])) return i;
    }
    return std::nullopt;
}

std::string_view scancode_name(std::uint32_t scancode) {
    // Key tables go up to 511, so a valid scancode can still lie past the end of this one.
    return scancode < named_scancodes ? scancode_names[scancode] : std::string_view{};
}

std::optional<std::uint32_t> gamepad_button_from_name(std::string_view name) {
    if (name.empty()) return std::nullopt;
    for (std::uint32_t i = 0; i < cardinal_names.size(); ++i) {
        if (name == cardinal_names[i]) return i;
    }
    for (std::uint32_t i = 0; i < gamepad_button_count; ++i) {
        if (equal_ignoring_case(name, button_names[i])) return i;
    }
    return std::nullopt;
}

std::uint32_t scancode_from_sdl2(std::uint32_t s) {
    // Returning here also keeps s - 258 from wrapping around below.
    if (s < 258) return s;
    // SDL2 258..290 in order: AudioNext, AudioPrev, AudioStop, AudioPlay,
    // AudioMute, MediaSelect, WWW, Mail, Calculator, Computer, AC Search,
    // AC Home, AC Back, AC Forward, AC Stop, AC Refresh, AC Bookmarks,
    // BrightnessDown, BrightnessUp, DisplaySwitch, KBDIllumToggle,
    // KBDIllumDown, KBDIllumUp, Eject, Sleep, App1, App2, AudioRewind,
    // AudioFastForward, SoftLeft, SoftRight, Call, EndCall.
    constexpr std::uint16_t to_sdl3[] = {267, 268, 269, 262, 127, 272, 0,   0,   0,   0,   280,
                                         281, 282, 283, 284, 285, 286, 0,   0,   0,   0,   0,
                                         0,   270, 258, 0,   0,   266, 265, 287, 288, 289, 290};
    // Eject, 281 in SDL2, has index 281 - 258 = 23 and becomes 270. A result of 0 is a scancode
    // without a name, so no profile can bind it. Numbers from 291 up pass unchanged and have no
    // name either.
    if (s - 258 < sizeof to_sdl3 / sizeof to_sdl3[0]) return to_sdl3[s - 258];
    return s;
}

}  // namespace kov
