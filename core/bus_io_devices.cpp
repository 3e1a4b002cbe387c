// Attachment of the timer and interrupt controller and of the joypad port.
#include "core/bus.hpp"

namespace kov {

void Bus::enable_interrupts() {
    interrupts = Interrupts{};
    interrupts.enabled = true;
    bank_kind[io_bank] = BankKind::io;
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
    bank_kind[io_bank] = BankKind::io;
}

}  // namespace kov
