// Joypad port: the SEL/CLR sequences of two- and six-button pads and of the
// multitap's port counter, the region and CD bits, and the refusals.
#include <gtest/gtest.h>

#include "core/joypad.hpp"
#include "platform/fault.hpp"
#include "tests/core/support/guest_machine.hpp"

namespace kov {
namespace {

// Button bits, bit 0 upwards.
constexpr std::uint32_t I = 1 << 0, II = 1 << 1, SELECT = 1 << 2, RUN = 1 << 3, UP = 1 << 4, RIGHT = 1 << 5,
                        DOWN = 1 << 6, LEFT = 1 << 7, III = 1 << 8, VI = 1 << 11;

// Attachment state as the bus leaves it for a Japanese machine without CD.
Joypad attached() {
    Joypad pad;
    pad.enabled = true;
    pad.latched = 0xF0;
    return pad;
}

struct Write {
    std::uint8_t value;   // bit 0 SEL, bit 1 CLR
    std::uint8_t read;    // the whole byte read afterwards
    std::uint32_t selected;
    bool extra;
};

void run_sequence(Joypad& pad, std::initializer_list<Write> rows) {
    int index = 0;
    for (const Write& row : rows) {
        SCOPED_TRACE(::testing::Message() << "write " << index++ << " value " << int{row.value});
        pad.write(row.value);
        EXPECT_EQ(pad.read(), row.read);
        EXPECT_EQ(pad.selected, row.selected);
        EXPECT_EQ(pad.extra, row.extra);
        EXPECT_EQ(pad.sel, (row.value & 1) != 0);
        EXPECT_EQ(pad.clr, (row.value & 2) != 0);
    }
}

TEST(JoypadProtocol, TwoButtonPad) {
    Joypad pad = attached();
    pad.set_pressed(0, UP | RUN);
    pad.set_pressed(1, I | II | LEFT);  // never seen without the multitap
    run_sequence(pad, {
                          {0x01, 0xFE, 0, true},   // CLR falls: SEL 1 shows directions, UP held
                          {0x00, 0xF7, 0, true},   // SEL 0 shows I, II, SELECT, RUN; RUN held
                          {0x01, 0xFE, 0, true},   // SEL rises with CLR 0: still slot 0
                          {0x03, 0xF0, 0, true},   // CLR high: data lines low
                          {0x02, 0xF0, 0, true},
                          {0x00, 0xF7, 0, false},  // CLR falls with SEL 0
                      });
    EXPECT_EQ(pad.writes, 6u);
    EXPECT_EQ(pad.reads, 6u);
}

TEST(JoypadProtocol, SixButtonPadPages) {
    Joypad pad = attached();
    pad.set_type(0, 6);
    pad.set_pressed(0, III | VI | LEFT | II);
    run_sequence(pad, {
                          {0x03, 0xF0, 0, false},  // no CLR edge
                          {0x01, 0xF0, 0, true},   // CLR falls: extra page, SEL 1 reads 0000
                          {0x00, 0xF6, 0, true},   // SEL 0: III, IV, V, VI with III and VI held
                          {0x03, 0xF0, 0, true},
                          {0x01, 0xF7, 0, false},  // CLR falls: back to the normal page, LEFT held
                          {0x00, 0xFD, 0, false},  // II held
                          {0x02, 0xF0, 0, false},
                          {0x00, 0xF6, 0, true},   // CLR falls with SEL 0: extra page again
                      });
}

TEST(JoypadProtocol, MultitapStepsThroughFivePortsAndStops) {
    Joypad pad = attached();
    pad.multitap = true;
    // Each port's directions and buttons read back differently.
    pad.set_pressed(0, I | RIGHT);        // directions D, buttons E
    pad.set_pressed(1, II | DOWN);        // B, D
    pad.set_pressed(2, SELECT | LEFT);    // 7, B
    pad.set_pressed(3, RUN | UP);         // E, 7
    pad.set_pressed(4, I | II | LEFT | DOWN);  // 3, C
    run_sequence(pad, {
                          {0x03, 0xF0, 0, false},  // no CLR rising edge: counter stays
                          {0x01, 0xFD, 0, true},   // port 0 directions
                          {0x03, 0xF0, 0, true},   // CLR rises with SEL 1: counter reset
                          {0x01, 0xFD, 0, false},
                          {0x00, 0xFE, 0, false},  // port 0 buttons
                          {0x01, 0xFB, 1, false},  // SEL rises with CLR 0: port 1
                          {0x00, 0xFD, 1, false},
                          {0x01, 0xF7, 2, false},
                          {0x00, 0xFB, 2, false},
                          {0x01, 0xFE, 3, false},
                          {0x00, 0xF7, 3, false},
                          {0x01, 0xF3, 4, false},
                          {0x00, 0xFC, 4, false},
                          {0x01, 0xFF, 5, false},  // past the fifth port: lines float high
                          {0x00, 0xFF, 5, false},
                          {0x01, 0xFF, 5, false},  // the counter stops at 5
                          {0x02, 0xFF, 5, false},  // CLR rises with SEL 0: no reset
                          {0x03, 0xFF, 5, false},  // both high, but CLR rose on the write before
                          {0x01, 0xFF, 5, false},  // past the last port even the CLR edge is ignored
                          {0x03, 0xF0, 0, false},  // CLR rises with SEL 1: reset
                          {0x01, 0xFD, 0, true},
                      });
}

TEST(JoypadProtocol, RegionAndCdBits) {
    struct Row {
        bool japanese;
        bool cd;
        std::uint8_t idle;
    };
    for (const Row& row : {Row{true, false, 0xF0}, Row{false, false, 0xB0}, Row{true, true, 0x70},
                           Row{false, true, 0x30}}) {
        SCOPED_TRACE(::testing::Message() << "japanese " << row.japanese << " cd " << row.cd);
        test::GuestMachine machine;
        machine.bus.enable_joypad(row.japanese, row.cd);
        Joypad& pad = machine.bus.joypad;
        EXPECT_EQ(pad.latched, row.idle);
        pad.set_pressed(0, UP);
        machine.bus.write(machine.cpu, 0x1000, 0x01);
        EXPECT_EQ(machine.bus.io_buffer, 0x01);
        EXPECT_EQ(machine.bus.read(machine.cpu, 0x13FF), row.idle | 0x0E);
        EXPECT_EQ(machine.bus.io_buffer, row.idle | 0x0E);
        EXPECT_EQ(pad.reads, 1u);
        EXPECT_EQ(pad.writes, 1u);
    }
}

TEST(JoypadSetup, RefusesBadSlotsTypesAndMasks) {
    Joypad pad = attached();
    const Joypad before = pad;
    struct Row {
        std::uint32_t slot;
        std::uint32_t type;
    };
    for (const Row& row : {Row{0, 3}, Row{0, 0}, Row{5, 2}, Row{0xFFFFFFFF, 6}}) {
        SCOPED_TRACE(::testing::Message() << "set_type(" << row.slot << ", " << row.type << ")");
        try {
            pad.set_type(row.slot, row.type);
            ADD_FAILURE() << "no fault";
        } catch (const Fault& fault) {
            EXPECT_STREQ(fault.what(), "only two/six-button controllers in slots 0..4 are supported");
        }
    }
    for (const Row& row : {Row{5, 0}, Row{0, 4096}, Row{0, 0xFFFFFFFF}}) {
        SCOPED_TRACE(::testing::Message() << "set_pressed(" << row.slot << ", " << row.type << ")");
        try {
            pad.set_pressed(row.slot, row.type);
            ADD_FAILURE() << "no fault";
        } catch (const Fault& fault) {
            EXPECT_STREQ(fault.what(), "invalid controller slot or 12-bit button snapshot");
        }
    }
    EXPECT_EQ(pad, before);
    pad.set_type(4, 6);
    pad.set_pressed(4, 4095);
    EXPECT_EQ(pad.pads[4], (JoypadPad{6, 4095}));
}

TEST(JoypadSetup, ResetKeepsRegionMultitapAndTypes) {
    test::GuestMachine machine;
    machine.bus.enable_joypad(false, true);
    Joypad& pad = machine.bus.joypad;
    pad.multitap = true;
    pad.set_type(2, 6);
    pad.set_pressed(2, 0x123);
    pad.write(0x03);
    pad.write(0x01);
    pad.write(0x00);
    pad.write(0x01);
    pad.read();
    pad.reset();

    Joypad expected;
    expected.enabled = true;
    expected.japanese = false;
    expected.cd = true;
    expected.multitap = true;
    expected.latched = 0x30;
    expected.pads[2].buttons = 6;
    EXPECT_EQ(pad, expected);
}

}  // namespace
}  // namespace kov
