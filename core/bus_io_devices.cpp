// Attachment of the timer and interrupt controller and of the joypad port.
#include "core/bus.hpp"

namespace kov {

void Bus::enable_interrupts() {
    interrupts = Interrupts{};
    interrupts.enabled = true;
    attach_io_page();
}

void Bus::enable_joypad(bool japanese, bool cd) {
    for (JoypadPad& pad : joypad.pads) pad = JoypadPad{};
    joypad.enabled = true;
    joypad.japanese = japanese;
    joypad.cd = cd;
    joypad.multitap = false;
    joypad.sel = true;
    joypad.clr = true;
    joypad.extra = false;
    joypad.selected = 0;
    joypad.latched = joypad.idle_value();
    joypad.reads = 0;
    joypad.writes = 0;
    attach_io_page();
}

}  // namespace kov
