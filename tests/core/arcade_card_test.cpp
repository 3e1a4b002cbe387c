// The Arcade Card: its attachment to a super System Card machine, the data
// ports' address arithmetic, the shift and rotate register and the ID bytes,
// all reached through guest accesses of the bus.
#include <gtest/gtest.h>

#include <vector>

#include "core/bus.hpp"
#include "platform/fault.hpp"
#include "tests/support/fault_text.hpp"

namespace kov {
namespace {

using test::fault_text;

// A Super System Card filled with 0xEE with the Arcade Card attached, never powered on. Registers
// at $1A00 and up are reached through logical page 0, whose mapping stays as Cpu sets it.
struct ArcadeMachine {
    Bus bus;
    Cpu cpu;

    ArcadeMachine() {
        bus.configure_system_card(SystemCardProfile::super, std::vector<std::uint8_t>(0x40000, 0xEE), 0);
        bus.configure_arcade_card_duo(0x00);
        cpu.mpr[2] = 0x40;  // logical $4000: port 0's window
        cpu.mpr[3] = 0x43;  // logical $6000: port 3's window
    }
    ArcadeCard& card() { return *bus.arcade_card(); }
    void reg(std::uint16_t offset, std::uint8_t v) { bus.write(cpu, offset, v); }
    std::uint8_t get(std::uint16_t offset) { return bus.read(cpu, offset); }
    // Control is written before the offset, and bits 5 and 6 of control can make an offset write
    // add to the base. The base stays as passed only with those bits clear, as in the calls below.
    void port0(std::uint32_t base, std::uint16_t offset, std::uint16_t increment, std::uint8_t control) {
        reg(0x1A02, base & 0xFF);
        reg(0x1A03, (base >> 8) & 0xFF);
        reg(0x1A04, (base >> 16) & 0xFF);
        reg(0x1A07, increment & 0xFF);
        reg(0x1A08, increment >> 8);
        reg(0x1A09, control);
        reg(0x1A05, offset & 0xFF);
        reg(0x1A06, offset >> 8);
    }
};

TEST(ArcadeCard, AttachmentTurnsTheRomWindowsIntoPorts) {
    ArcadeMachine m;
    for (std::uint32_t b = 0x40; b <= 0x43; ++b) {
        EXPECT_EQ(m.bus.bank_kind()[b], BankKind::io);
        EXPECT_EQ(m.bus.bank_generation[b], 2u);
        // A port window peeks as 0, while a ROM byte peeks as 0x100 plus its value, so 0xEE in
        // bank $44 gives 0x1EE.
        EXPECT_EQ(m.bus.peek(b * 8192 + 17), 0u);
    }
    EXPECT_EQ(m.bus.peek(0x44 * 8192), 0x1EEu);
    EXPECT_EQ(m.bus.memory[0x80000 & 0x3FFFF], 0xEE);  // ROM storage behind the windows untouched
    std::uint8_t one = 1;
    EXPECT_EQ(fault_text([&] { m.bus.load(0x80000, &one, 1); }),
              "Loader writes cannot target side-effecting Arcade Card windows");
}

// Each refusal breaks one precondition. The first three share a message: a card already attached,
// a standard profile, and a powered bus.
TEST(ArcadeCard, RefusedAttachments) {
    const std::vector<std::uint8_t> rom(0x40000);
    Bus twice;
    twice.configure_system_card(SystemCardProfile::super, rom, 0);
    twice.configure_arcade_card_duo(0);
    EXPECT_EQ(fault_text([&] { twice.configure_arcade_card_duo(0); }),
              "Arcade Card Duo requires an unpowered Super System Card bus");
    Bus standard;
    standard.configure_system_card(SystemCardProfile::standard, rom, 0);
    EXPECT_EQ(fault_text([&] { standard.configure_arcade_card_duo(0); }),
              "Arcade Card Duo requires an unpowered Super System Card bus");
    Bus powered;
    powered.configure_system_card(SystemCardProfile::super, rom, 0);
    Cpu cpu;
    powered.power_on_cpu(cpu, 0, 0);
    EXPECT_EQ(fault_text([&] { powered.configure_arcade_card_duo(0); }),
              "Arcade Card Duo requires an unpowered Super System Card bus");
    Bus moved;
    moved.configure_system_card(SystemCardProfile::super, rom, 0);
    moved.enable_cd_transport();
    // Any tick other than the initial one will do; the transport is enabled but its clock has
    // moved.
    moved.cd_control.scsi.master_ticks = 5;
    EXPECT_EQ(fault_text([&] { moved.configure_arcade_card_duo(0); }),
              "Arcade Card Duo setup requires devices at their initial clock phase");
    Bus occupied;
    occupied.configure_system_card(SystemCardProfile::super, rom, 0);
    occupied.map_banks(0x42, 0x42, BankKind::ram);
    EXPECT_EQ(fault_text([&] { occupied.configure_arcade_card_duo(0); }),
              "Arcade Card Duo requires unoccupied ROM windows $40..$43");
    // Bank $42 goes back to ROM so that the occupancy check passes and the generation check is the
    // one that refuses.
    occupied.map_banks(0x42, 0x42, BankKind::rom);
    // The largest generation has no successor, so the attachment has to refuse instead of wrapping
    // to 0.
    occupied.bank_generation[0x43] = ~std::uint64_t{0};
    EXPECT_EQ(fault_text([&] { occupied.configure_arcade_card_duo(0); }), "Arcade Card window generation overflow");
    EXPECT_FALSE(occupied.arcade_card());
}

TEST(ArcadeCard, DataPortsWithIncrementAndOffset) {
    ArcadeMachine m;
    m.card().card_ram[0x001010] = 0x99;
    // Control 0x03 reads at base plus offset, 0x1000 + 0x10 = 0x1010, then adds the increment to
    // the offset.
    m.port0(0x001000, 0x0010, 0x0001, 0x03);
    const std::uint64_t reads = m.card().reads;
    EXPECT_EQ(m.get(0x4000 + 0x1ABC), 0x99);  // any offset inside the bank
    EXPECT_EQ(m.card().ports[0].offset, 0x0011);
    EXPECT_EQ(m.card().reads, reads + 1);  // counted once

    // Control 0x13 reads the same address but adds the increment to the base, so the offset stays
    // at 0x10.
    m.port0(0x001000, 0x0010, 0x0001, 0x13);
    EXPECT_EQ(m.get(0x4000), 0x99);
    EXPECT_EQ(m.card().ports[0].base, 0x001001u);
    EXPECT_EQ(m.card().ports[0].offset, 0x0010);

    // The register alias of the data port counts once too.
    const std::uint64_t writes = m.card().writes;
    m.port0(0x000200, 0, 0x0002, 0x03);
    // Taken after the setup, so the difference of 2 covers the data writes alone; being above
    // `writes` shows that register writes count as well.
    const std::uint64_t before = m.card().writes;
    m.reg(0x1A00, 0x11);
    // This is $1A01 repeated, which is port 0's data again. The increment of 2 puts the bytes at
    // 0x200 and 0x202 and leaves the offset at 4.
    m.reg(0x1A41, 0x22);  // $1A40-$1A7F repeat $1A00-$1A3F
    EXPECT_EQ(m.card().writes, before + 2);
    EXPECT_GT(before, writes);
    EXPECT_EQ(m.card().card_ram[0x000200], 0x11);
    EXPECT_EQ(m.card().card_ram[0x000202], 0x22);
    EXPECT_EQ(m.card().ports[0].offset, 4);
}

TEST(ArcadeCard, NegativeOffsetIsAnOrOfTheExtension) {
    ArcadeMachine m;
    // With control 0x03 this base and offset give 0x1010. Control 0x0A also sets address bits 16
    // to 20, which gives 0x1F1010.
    m.port0(0x001000, 0x0010, 0, 0x0A);
    EXPECT_EQ(m.card().effective_address(0), 0x1F1010u);
    EXPECT_EQ(fault_text([&] { m.card().effective_address(4); }), "Arcade Card port must be in 0..3");
}

TEST(ArcadeCard, RegisterWritesThatAddTheOffsetToTheBase) {
    struct Row {
        std::uint8_t control;
        std::uint16_t written;
        bool adds;
    };
    // Bits 5 and 6 of control choose the one register whose write adds the offset: 0x20 for $1A05,
    // 0x40 for $1A06, 0x60 for $1A0A, and none of these for 0.
    const Row rows[] = {{0x20, 0x1A05, true}, {0x20, 0x1A06, false}, {0x20, 0x1A0A, false},
                        {0x40, 0x1A06, true}, {0x40, 0x1A05, false}, {0x60, 0x1A05, false},
                        {0x60, 0x1A06, false}, {0x60, 0x1A0A, true}, {0x00, 0x1A0A, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << int(row.control) << " " << row.written);
        ArcadeMachine m;
        // The port is set directly, because port0() writes the offset after control and could
        // trigger the addition before the write under test.
        m.card().ports[0] = {0x001000, 0x0010, 0, row.control};
        // Either offset byte is rewritten with the value it already holds, so the offset stays
        // 0x0010 and the expected base does not depend on whether the addition comes before or
        // after the store.
        const std::uint8_t v = row.written == 0x1A06 ? 0x00 : 0x10;
        m.reg(row.written, v);
        EXPECT_EQ(m.card().ports[0].base, row.adds ? 0x001010u : 0x001000u);
    }
    ArcadeMachine n;
    // Bit 7 is not kept: 0x8F is stored, and reads back, as 0x0F.
    n.reg(0x1A09, 0x8F);
    EXPECT_EQ(n.card().ports[0].control, 0x0F);
    EXPECT_EQ(n.get(0x1A09), 0x0F);
}

TEST(ArcadeCard, ShiftAndRotateRegister) {
    struct Row {
        std::uint16_t reg;
        std::uint8_t value;
        std::uint32_t before, after;
    };
    // The low four bits are a signed count: 1 to 7 move left, 8 to 15 move right by 16 minus the
    // value. So 0x0C shifts right by 4, and 0x08 is right by 8, not left. Rotating 0x12345679 by
    // 0x0F moves its lowest bit to the top, giving 0x891A2B3C.
    const Row rows[] = {
        {0x1AE4, 0x04, 0x12345678, 0x23456780}, {0x1AE4, 0x0C, 0x12345678, 0x01234567},
        {0x1AE4, 0x00, 0x12345678, 0x12345678}, {0x1AE4, 0x08, 0x12345678, 0x00123456},
        {0x1AE5, 0x0F, 0x12345679, 0x891A2B3C}, {0x1AE5, 0x04, 0x12345678, 0x23456781},
        {0x1AE5, 0x08, 0x12345678, 0x78123456},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << row.reg << " " << int(row.value));
        ArcadeMachine m;
        // The register is loaded low byte first, 0x78 into $1AE0 for 0x12345678. Writing the count
        // then does the shift at once.
        for (std::uint16_t i = 0; i < 4; ++i) m.reg(0x1AE0 + i, (row.before >> (8 * i)) & 0xFF);
        m.reg(row.reg, row.value);
        EXPECT_EQ(m.card().shift_register, row.after);
        EXPECT_EQ(m.get(row.reg), row.value & 0xF);
        std::uint32_t seen = 0;
        // Reading the four bytes back yields the shifted value, not the bytes that were written.
        for (std::uint16_t i = 0; i < 4; ++i) seen |= std::uint32_t{m.get(0x1AE0 + i)} << (8 * i);
        EXPECT_EQ(seen, row.after);
    }
}

TEST(ArcadeCard, FixedRegisterValuesCountEachRead) {
    ArcadeMachine m;
    struct Row {
        std::uint16_t reg;
        std::uint8_t value;
    };
    const Row rows[] = {{0x1AFE, 0x10}, {0x1AFF, 0x51}, {0x1AFC, 0x00}, {0x1AFD, 0x00}, {0x1AE7, 0xFF},
                        {0x1A0A, 0x00}, {0x1A0B, 0xFF}, {0x1A80, 0xFF}, {0x1B00, 0xFF}, {0x1BFF, 0xFF}};
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << row.reg);
        const std::uint64_t reads = m.card().reads;
        EXPECT_EQ(m.get(row.reg), row.value);
        EXPECT_EQ(m.card().reads, reads + 1);
    }
    // Called on the card itself with the addresses just below and just above its range.
    EXPECT_EQ(fault_text([&] { m.card().read_register(0x19FF); }),
              "Arcade Card hardware address must be in $1A00..$1BFF");
    EXPECT_EQ(fault_text([&] { m.card().write_register(0x1C00, 0); }),
              "Arcade Card hardware address must be in $1A00..$1BFF");
}

}  // namespace
}  // namespace kov
