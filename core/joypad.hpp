// Joypad port ($1000-$13FF): up to five two- or six-button pads, directly or
// behind a multitap, read four bits at a time through the SEL/CLR lines. The
// front end sets pad types and pressed masks; the bus calls read and write.
#pragma once

#include <array>
#include <cstdint>

#include "platform/field_walk.hpp"

namespace kov {

inline constexpr std::uint32_t joypad_slots = 5;
// Button mask bits, bit 0 upwards: I, II, SELECT, RUN, UP, RIGHT, DOWN, LEFT,
// III, IV, V, VI.
inline constexpr std::uint32_t joypad_button_masks = 4096;

struct JoypadPad {
    std::uint32_t buttons = 2;  // pad type: 2 or 6 buttons
    std::uint16_t pressed = 0;  // 12-bit mask of held buttons, a set bit is held

    template <typename F, typename... R>
    static constexpr void walk(F&& f, R&... r) {
        f("buttons", r.buttons...);
        f("pressed", r.pressed...);
    }
    template <typename F> void visit(F&& f) { walk(f, *this); }
    template <typename F> void visit(F&& f) const { walk(f, *this); }
    bool operator==(const JoypadPad& other) const { return same_state(*this, other); }

    // The port supports two- and six-button pads.
    static constexpr bool supported_type(std::uint32_t type) { return type == 2 || type == 6; }
    // Whether the pad is of a supported type and holds only its 12 buttons.
    bool in_range() const { return supported_type(buttons) && pressed < joypad_button_masks; }
};

struct Joypad {
    bool enabled = false;
    bool japanese = true;  // bit 6 of every read is 1 on a Japanese machine
    bool cd = false;       // a CD unit is attached: bit 7 of every read is 0
    bool multitap = false;
    bool sel = true;     // SEL line, bit 0 of the last write
    bool clr = true;     // CLR line, bit 1 of the last write
    bool extra = false;  // six-button page, toggled by each falling edge of CLR
    std::uint32_t selected = 0;  // multitap port counter; joypad_slots is past the last port
    std::uint8_t latched = 0xF0;  // what the next read returns
    std::array<JoypadPad, joypad_slots> pads{};
    std::uint64_t reads = 0;
    std::uint64_t writes = 0;

    template <typename F, typename... R>
    static constexpr void walk(F&& f, R&... r) {
        f("enabled", r.enabled...);
        f("japanese", r.japanese...);
        f("cd", r.cd...);
        f("multitap", r.multitap...);
        f("sel", r.sel...);
        f("clr", r.clr...);
        f("extra", r.extra...);
        f("selected", r.selected...);
        f("latched", r.latched...);
        f("pads", r.pads...);
        f("reads", r.reads...);
        f("writes", r.writes...);
    }
    template <typename F> void visit(F&& f) { walk(f, *this); }
    template <typename F> void visit(F&& f) const { walk(f, *this); }
    bool operator==(const Joypad& other) const { return same_state(*this, other); }

    void set_type(std::uint32_t slot, std::uint32_t type);
    void set_pressed(std::uint32_t slot, std::uint32_t mask);
    std::uint8_t read();
    void write(std::uint8_t value);
    // Back to the attachment state, keeping region, CD bit, multitap and the
    // pad types.
    void reset();
    // The high nibble every value read carries, with the data bits low.
    std::uint8_t idle_value() const;
    // Whether the multitap counter stands at a port or just past the last.
    bool selected_in_range() const { return selected <= joypad_slots; }
};

}  // namespace kov
