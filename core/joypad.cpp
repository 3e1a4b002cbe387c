// Joypad port: the SEL/CLR line protocol of the two- and six-button pads and
// of the multitap's port counter.
#include "core/joypad.hpp"

#include "platform/fault.hpp"

namespace kov {

namespace {

// Past the fifth multitap port nothing answers: the data lines float high.
constexpr std::uint32_t multitap_past_last = joypad_slots;

}  // namespace

void Joypad::set_type(std::uint32_t slot, std::uint32_t type) {
    if (slot >= joypad_slots || !JoypadPad::supported_type(type)) {
        throw Fault("only two/six-button controllers in slots 0..4 are supported");
    }
    pads[slot].buttons = type;
}

void Joypad::set_pressed(std::uint32_t slot, std::uint32_t mask) {
    if (slot >= joypad_slots || mask >= joypad_button_masks) {
        throw Fault("invalid controller slot or 12-bit button snapshot");
    }
    pads[slot].pressed = static_cast<std::uint16_t>(mask);
}

std::uint8_t Joypad::idle_value() const {
    return static_cast<std::uint8_t>((cd ? 0 : 0x80) | (japanese ? 0x40 : 0) | 0x30);
}

std::uint8_t Joypad::read() {
    ++reads;
    return latched;
}

void Joypad::write(std::uint8_t value) {
    ++writes;
    const bool old_sel = sel;
    const bool old_clr = clr;
    sel = (value & 1) != 0;
    clr = (value & 2) != 0;
    latched = idle_value();

    if (multitap) {
        if (!old_sel && sel && !clr && selected < multitap_past_last) ++selected;
        if (sel && clr && !old_clr) {
            selected = 0;
            return;
        }
        if (selected == multitap_past_last) {
            latched |= 0x0F;
            return;
        }
    } else {
        selected = 0;
    }

    if (old_clr && !clr) {
        extra = !extra;
    } else if (clr) {
        return;  // CLR high holds the data lines low
    }

    // Held buttons pull their lines low.
    const std::uint32_t lines = ~std::uint32_t{pads[selected].pressed};
    std::uint32_t nibble;
    if (pads[selected].buttons == 6 && extra) {
        nibble = sel ? 0 : lines >> 8;  // III, IV, V, VI; the other half reads 0000
    } else {
        nibble = sel ? lines >> 4 : lines;  // SEL 1: directions; SEL 0: I, II, SELECT, RUN
    }
    latched |= static_cast<std::uint8_t>(nibble & 0x0F);
}

void Joypad::reset() {
    extra = false;
    selected = 0;
    for (JoypadPad& pad : pads) pad.pressed = 0;
    sel = true;
    clr = true;
    latched = idle_value();
    reads = 0;
    writes = 0;
}

}  // namespace kov
