// The desktop input-profile reader on any bytes: a refusal is a kov::Fault
// with one of the reader's messages; an accepted profile binds each key at
// most once, at most four keys to an action of a port, and, written out
// again with every binding spelled out, reads back the same.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "desktop/input_names.hpp"
#include "desktop/input_profile.hpp"
#include "platform/fault.hpp"
#include "tests/fuzz/support/fuzz_support.hpp"

namespace {

using namespace kov;

// Writes the fuzz bytes to a scratch file and reads them through the path-based reader; when that
// accepts them, the profile is rendered as JSON and parsed once more from memory. The refusal set
// below serves both reads. The rendering step also checks the binding rules as it goes, so a
// profile that breaks one ends the process before the second parse. The closing comparison then
// shows any value lost on the way out or back.
const fuzz::Refusal refusal{{
    "cannot open desktop input profile",
    "desktop input profile exceeds16 KiB",
    "cannot read desktop input profile",
    "invalid desktop input profile JSON",
    "duplicate desktop input profile field",
    "unsupported desktop input format",
    "unsupported desktop input schema",
    "unknown desktop input profile field",
    "desktop input supports five slots",
    "unknown desktop input slot field",
    "desktop input slot requires port and keyboard or gamepad",
    "duplicate desktop input port",
    "unknown desktop input action",
    "at most4 keyboard aliases per desktop action",
    "unknown or reserved desktop input key",
    "conflicting desktop keyboard binding",
    "unknown desktop gamepad field",
    "conflicting desktop gamepad index",
    "desktop gamepad requires explicit index",
    "unknown desktop gamepad button",
    "conflicting desktop gamepad binding",
    "desktop input profile integer out of range",
    "desktop input profile string exceeds64 bytes",
}};

// SDL3's names of gamepad buttons 0..25.
constexpr std::array<std::string_view, gamepad_button_count> button_names = {
    "a",         "b",          "x",            "y",             "back",   "guide",  "start",
    "leftstick", "rightstick", "leftshoulder", "rightshoulder", "dpup",   "dpdown", "dpleft",
    "dpright",   "misc1",      "paddle1",      "paddle2",       "paddle3", "paddle4", "touchpad",
    "misc2",     "misc3",      "misc4",        "misc5",         "misc6"};

std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// Every binding of the profile spelled out: each bound key by its name, and
// each gamepad with its index, deadzone and complete button map.
std::string spelled_out(const DesktopInputProfile& profile) {
    std::string text = "{\"format\":\"kov-desktop-input-1\",\"schema\":1,\"slots\":[";
    bool first_slot = true;
    // Shared by all ports on purpose: a key bound on port 0 and again on port 1 is caught as well
    // as one repeated within a port.
    std::array<bool, key_scancode_count> seen{};
    for (std::uint32_t port = 0; port < desktop_input_ports; ++port) {
        const DesktopInputSlot& slot = profile.slots[port];
        // A slot still equal to the default is left out of the text, so the second parse has to
        // leave it at that default for the final comparison to hold.
        if (slot == DesktopInputSlot{}) continue;
        text += first_slot ? "{" : ",{";
        first_slot = false;
        text += "\"port\":" + std::to_string(port) + ",\"keyboard\":{";
        bool first_action = true;
        for (std::size_t action = 0; action < actions.size(); ++action) {
            // Each action owns the bit of its position in the list: action 3 gives 1 << 3 = 8.
            const auto bit = static_cast<std::uint16_t>(1u << action);
            std::string names;
            int count = 0;
            for (std::uint32_t key = 0; key < key_scancode_count; ++key) {
                if (slot.keys[key] == 0) continue;
                // x & -x keeps the lowest set bit. A mask of 6 gives 2 and fails, while 4 gives 4
                // and passes.
                fuzz::require(slot.keys[key] == (slot.keys[key] & -slot.keys[key]), "a key with two actions");
                fuzz::require(slot.keys[key] < (1u << 12), "a key with no joypad action");
                // The checks above run again for each action, but a key gets past this line only
                // in the pass of its own bit. Marking it as seen any earlier would report a false
                // duplicate in the next pass.
                if (slot.keys[key] != bit) continue;
                fuzz::require(!seen[key], "a key bound twice");
                seen[key] = true;
                fuzz::require(!scancode_name(key).empty(), "a key without a name is bound");
                names += (count++ ? "," : "") + quoted(scancode_name(key));
            }
            // The count starts anew for each action and port, so four keys on one port and four on
            // another both pass.
            fuzz::require(count <= 4, "more than four keys on one action of a port");
            if (count == 0) continue;
            text += (first_action ? "" : ",") + quoted(actions[action]) + ":[" + names + "]";
            first_action = false;
        }
        text += "}";
        // A negative index means the slot has no gamepad. The text then has no place for a
        // deadzone or buttons, so the other branch insists that both hold their defaults.
        if (slot.index >= 0) {
            text += ",\"gamepad\":{\"index\":" + std::to_string(slot.index) +
                    ",\"deadzone\":" + std::to_string(slot.deadzone) + ",\"buttons\":{";
            bool first_button = true;
            for (std::uint32_t button = 0; button < slot.buttons.size(); ++button) {
                if (slot.buttons[button] == 0) continue;
                // The slot has 32 button entries but there are only 26 names, so this must come
                // before the name is looked up.
                fuzz::require(button < gamepad_button_count, "a gamepad button above 25 is bound");
                // A value of 8 stops the search at action 3. A value with two bits, such as 3,
                // matches nothing and runs to the end, which the next check catches before the
                // index is used.
                std::size_t action = 0;
                while (action < actions.size() && slot.buttons[button] != (1u << action)) ++action;
                fuzz::require(action < actions.size(), "a gamepad button without exactly one action");
                text += (first_button ? "" : ",") + quoted(actions[action]) + ":" + quoted(button_names[button]);
                first_button = false;
            }
            text += "}}";
        } else {
            fuzz::require(slot.deadzone == default_gamepad_deadzone, "a deadzone without a gamepad");
            fuzz::require(slot.buttons == std::array<std::uint16_t, 32>{}, "buttons without a gamepad");
        }
        text += "}";
    }
    return text + "]}";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto path = fuzz::scratch() / "input.json";
    fuzz::write_file(path, std::span(data, size));
    DesktopInputProfile profile;
    if (!fuzz::accepted<Fault>([&] { profile = read_desktop_input_profile(path.string()); }, refusal)) return 0;

    // The limit is inclusive: 16384 bytes may be accepted, 16385 may not.
    fuzz::require(size <= 16384, "a profile above 16 KiB was accepted");
    const std::string again = spelled_out(profile);
    DesktopInputProfile reread;
    // A refusal here is a finding even when its message is a known one, because the text was made
    // from an accepted profile. The comparison runs only after a successful parse.
    if (!fuzz::accepted<Fault>([&] { reread = detail::parse_desktop_input_profile(again); }, refusal) ||
        !(reread == profile)) {
        fuzz::finding("the spelled-out profile reads back differently: " + again);
    }
    return 0;
}
