// System Card profiles: the bank map, the ID bytes at $18C0, and the backup
// RAM behind its lock with the change counter.
#include <gtest/gtest.h>

#include <vector>

#include "core/bus.hpp"
#include "platform/fault.hpp"
#include "tests/support/fault_text.hpp"

namespace kov {
namespace {

using test::fault_text;

// Sets up System Card hardware on a bus and checks what each profile maps, how it answers
// identification reads, how backup RAM is locked and counted, and which setups are refused. The
// tests share this 256 KiB image, whose bytes mix the offset with the 8 KiB bank number, so the
// same offset reads differently from one bank to another. Banks are viewed either by physical
// address through peek or by the processor through MPR2, which places a bank at logical 0x4000. A
// bus can be configured once, so the profile loops build a new one each time round.
std::vector<std::uint8_t> rom_image() {
    std::vector<std::uint8_t> rom(0x40000);
    for (std::size_t i = 0; i < rom.size(); ++i) rom[i] = static_cast<std::uint8_t>((i * 31 + (i >> 13)) & 0xFF);
    return rom;
}

// Logical address of physical bank `bank` at offset `offset` with MPR2 = bank.
std::uint16_t through_mpr2(Cpu& cpu, std::uint8_t bank, std::uint16_t offset) {
    cpu.mpr[2] = bank;
    return static_cast<std::uint16_t>(0x4000 + offset);
}

TEST(SystemCard, BankMapOfBothProfiles) {
    const auto rom = rom_image();
    for (auto profile : {SystemCardProfile::standard, SystemCardProfile::super}) {
        SCOPED_TRACE(static_cast<int>(profile));
        Bus bus;
        bus.configure_system_card(profile, rom, 0x5A);
        const bool super = profile == SystemCardProfile::super;
        // The 256 KiB ROM seen four times over banks 00-7F.
        for (std::uint32_t copy : {0x000000u, 0x040000u, 0x080000u, 0x0C0000u}) {
            const std::uint32_t at = copy + 0x1234;
            if (super && at >= 0x0D0000) continue;
            // For mapped ROM and RAM, peek gives 0x100 with the byte in the low eight bits, so the
            // fill value 0x5A shows up as 0x15A below.
            EXPECT_EQ(bus.peek(at), 0x100u | rom[0x1234]) << std::hex << at;
        }
        EXPECT_EQ(bus.bank_kind()[0x67], BankKind::rom);
        // Bank 0x68 starts at 0x0D0000 (0x68 * 0x2000), the point from which the super profile has
        // RAM where the standard one still shows ROM.
        EXPECT_EQ(bus.bank_kind()[0x68], super ? BankKind::ram : BankKind::rom);
        // Under the standard profile the address wraps to the image: 0x0D0005 & 0x3FFFF is
        // 0x10005.
        EXPECT_EQ(bus.peek(0x0D0000 + 5), super ? 0x15Au : 0x100u | rom[(0x0D0000 + 5) & 0x3FFFF]);
        EXPECT_EQ(bus.peek(0x100000), 0x15Au);  // CD RAM
        // This is the last byte of bank 0x87; bank 0x88, right after it, is unmapped.
        EXPECT_EQ(bus.peek(0x10FFFF), 0x15Au);
        EXPECT_EQ(bus.bank_kind()[0x88], BankKind::unmapped);
        EXPECT_EQ(bus.bank_kind()[0xF7], BankKind::bram);
        EXPECT_EQ(bus.peek(0x1F0000), 0x15Au);  // work RAM
        EXPECT_TRUE(bus.wram_mirrors());
        EXPECT_EQ(bus.bank_kind()[0xFF], BankKind::io);
        EXPECT_EQ(bus.io_buffer, 0xFF);
        // Setup leaves the ROM and RAM banks looked at here at generation 1 but backup RAM at 0,
        // which is why the first changed byte in the lock test brings bank 0xF7 to 1.
        EXPECT_EQ(bus.bank_generation[0x00], 1u);
        EXPECT_EQ(bus.bank_generation[0x80], 1u);
        EXPECT_EQ(bus.bank_generation[0xF7], 0u);
        EXPECT_EQ(bus.bank_generation[0xFA], 1u);
        // The fill value 0x5A does not reach backup RAM, which starts at zero.
        EXPECT_EQ(bus.memory[bram_base], 0);

        Cpu cpu;
        EXPECT_EQ(bus.read(cpu, through_mpr2(cpu, 0x90, 0)), 0xFF);  // unmapped under a profile
    }
}

TEST(SystemCard, IdentificationBytes) {
    const auto rom = rom_image();
    struct Row {
        SystemCardProfile profile;
        std::uint8_t bytes[4];
    };
    const Row rows[] = {{SystemCardProfile::super, {0x00, 0xAA, 0x55, 0x03}},
                        {SystemCardProfile::standard, {0xFF, 0xFF, 0xFF, 0xFF}}};
    for (const Row& row : rows) {
        Bus bus;
        bus.configure_system_card(row.profile, rom, 0);
        // The transport is attached for both rows, so the profile alone accounts for the different
        // bytes.
        bus.enable_cd_transport();
        Cpu cpu;
        for (std::uint16_t i = 0; i < 4; ++i) EXPECT_EQ(bus.read(cpu, 0x18C0 + i), row.bytes[i]);
        // The counter goes up for each of the four reads, even when the answer is 0xFF.
        EXPECT_EQ(bus.cd_control.reads, 4u);
    }
}

TEST(SystemCard, BackupRamLockAndChangeCounter) {
    Bus bus;
    bus.configure_system_card(SystemCardProfile::super, rom_image(), 0);
    Cpu cpu;
    // Bank 0xF7 at offset 0 lands on logical 0x4000, the 16384 named in the message below.
    const std::uint16_t bram = through_mpr2(cpu, 0xF7, 0);
    // Before the CD transport is attached, a backup RAM read is a fault; afterwards a locked read
    // gives 0xFF instead.
    EXPECT_EQ(fault_text([&] { bus.read(cpu, bram); }), "unimplemented I/O or unmapped read at logical 16384");
    bus.enable_cd_transport();

    bus.write(cpu, bram, 0x42);
    EXPECT_EQ(bus.read(cpu, bram), 0x42);
    EXPECT_EQ(bus.cd_control.bram_changes, 1u);
    EXPECT_EQ(bus.bank_generation[0xF7], 1u);
    bus.write(cpu, bram, 0x42);  // the same value changes nothing
    EXPECT_EQ(bus.cd_control.bram_changes, 1u);
    // Offset 0x7FF is the last byte of the 2 KiB, so this write still counts.
    bus.write(cpu, bram + 0x7FF, 0x01);
    EXPECT_EQ(bus.cd_control.bram_changes, 2u);
    // Only the first 2 KiB exist.
    bus.write(cpu, bram + 0x800, 0x07);
    EXPECT_EQ(bus.read(cpu, bram + 0x800), 0xFF);
    EXPECT_EQ(bus.cd_control.bram_changes, 2u);

    // Bit 7 of this port reads as set while backup RAM is open. The read of 0x1803 below has its
    // effect as a read, so its value is not needed.
    EXPECT_EQ(bus.read(cpu, 0x1807), 0x80);
    bus.read(cpu, 0x1803);  // locks
    EXPECT_EQ(bus.read(cpu, 0x1807), 0x00);
    EXPECT_EQ(bus.read(cpu, bram), 0xFF);
    // A write while locked is dropped and not counted. The 0x42 read after unlocking shows that
    // 0x43 was never stored.
    bus.write(cpu, bram, 0x43);
    EXPECT_EQ(bus.cd_control.bram_changes, 2u);
    bus.write(cpu, 0x1807, 0x80);  // unlocks
    EXPECT_EQ(bus.read(cpu, bram), 0x42);
}

TEST(SystemCard, RefusedSetups) {
    const auto rom = rom_image();
    Bus a;
    EXPECT_EQ(fault_text([&] { a.configure_system_card(SystemCardProfile::none, rom, 0); }),
              "System Card setup requires standard or super hardware");
    EXPECT_EQ(fault_text([&] { a.configure_system_card(SystemCardProfile{3}, rom, 0); }),
              "System Card setup requires standard or super hardware");
    // One byte short of 0x40000, to pin the exact size check.
    std::vector<std::uint8_t> short_rom(0x3FFFF);
    EXPECT_EQ(fault_text([&] { a.configure_system_card(SystemCardProfile::standard, short_rom, 0); }),
              "System Card ROM must be a raw 256 KiB image");
    // This setup succeeds on the bus that was refused three times above, so a refusal leaves the
    // bus pristine. The same call once more is then refused.
    a.configure_system_card(SystemCardProfile::standard, rom, 0);
    EXPECT_EQ(fault_text([&] { a.configure_system_card(SystemCardProfile::standard, rom, 0); }),
              "System Card setup requires a pristine bus");
    Bus b;
    // One nonzero byte anywhere in memory is enough to make the bus count as used.
    b.memory[12345] = 1;
    EXPECT_EQ(fault_text([&] { b.configure_system_card(SystemCardProfile::standard, rom, 0); }),
              "System Card setup requires a pristine bus");
    EXPECT_EQ(b.system_card(), SystemCardProfile::none);
    Bus c;
    // An attached device counts as use too, even with memory untouched.
    c.enable_psg();
    EXPECT_EQ(fault_text([&] { c.configure_system_card(SystemCardProfile::super, rom, 0); }),
              "System Card setup requires a pristine bus");
}

}  // namespace
}  // namespace kov
