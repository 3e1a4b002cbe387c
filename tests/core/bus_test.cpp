// The bus: bank kinds, storage aliasing, generations, the loader, the
// physical view, I/O decode faults, power-on, each boot form's devices and
// whole-machine moves.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/fault_text.hpp"
#include "core/boot_devices.hpp"
#include "core/bus.hpp"
#include "platform/fault.hpp"
#include "tests/core/support/guest_machine.hpp"
#include "tests/core/support/hucard_machine.hpp"
#include "tests/support/layout_edit.hpp"

namespace kov {
namespace {

using test::GuestMachine;

using test::fault_text;

// The same address faults with different texts depending on what is attached. Without the CD unit
// a read names the logical address, so 0x0C00 gives 3072. With the unit it names the physical one:
// the I/O page starts at 0x1FE000, and adding 0xC00 gives 2092032.
TEST(BusFaults, EachAccessFaultHasItsText) {
    struct Case {
        const char* name;
        std::function<void(GuestMachine&)> setup;
        std::function<void(GuestMachine&)> access;
        std::string text;
    } cases[] = {
        {"unmapped read without a profile", [](GuestMachine&) {},
         [](GuestMachine& m) { m.cpu.mpr[2] = 0x10; m.bus.read(m.cpu, 0x4005); },
         "unimplemented I/O or unmapped read at logical 16389"},
        {"unmapped write without a profile", [](GuestMachine&) {},
         [](GuestMachine& m) { m.cpu.mpr[2] = 0x10; m.bus.write(m.cpu, 0x4005, 1); },
         "write to ROM, unimplemented I/O, or unmapped bank"},
        {"timer read, no controller, no CD unit", [](GuestMachine&) {},
         [](GuestMachine& m) { m.bus.read(m.cpu, 0x0C00); }, "unimplemented I/O or unmapped read at logical 3072"},
        {"timer read, no controller, CD unit", [](GuestMachine& m) { m.bus.enable_cd_control(); },
         [](GuestMachine& m) { m.bus.read(m.cpu, 0x0C00); }, "unsupported CD/I/O read at physical 2092032"},
        {"I/O write, CD unit", [](GuestMachine& m) { m.bus.enable_cd_control(); },
         [](GuestMachine& m) { m.bus.write(m.cpu, 0x1C00, 0); }, "unsupported CD/I/O write at physical 2096128"},
        {"CD data port without transport", [](GuestMachine& m) { m.bus.enable_cd_control(); },
         [](GuestMachine& m) { m.bus.read(m.cpu, 0x1801); }, "CD transport profile is not enabled"},
        {"CD data port write without transport", [](GuestMachine& m) { m.bus.enable_cd_control(); },
         [](GuestMachine& m) { m.bus.write(m.cpu, 0x1800, 0); }, "CD transport profile is not enabled"},
        {"backup RAM read without CD unit",
         [](GuestMachine& m) { m.bus.map_banks(bram_bank, bram_bank, BankKind::bram); },
         [](GuestMachine& m) { m.cpu.mpr[2] = bram_bank; m.bus.read(m.cpu, 0x4000); },
         "unimplemented I/O or unmapped read at logical 16384"},
        {"VCE write without encoder or raster", [](GuestMachine&) {},
         [](GuestMachine& m) { m.bus.write(m.cpu, 0x0400, 0); }, "write to ROM, unimplemented I/O, or unmapped bank"},
        {"load past the end", [](GuestMachine&) {},
         [](GuestMachine& m) { std::uint8_t b = 0; m.bus.load(0x200000, &b, 1); }, "load exceeds physical address space"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        GuestMachine m;
        c.setup(m);
        // Only the access runs inside fault_text, so a fault thrown by the setup fails the test
        // instead of passing for the expected text.
        EXPECT_EQ(fault_text([&] { c.access(m); }), c.text);
    }
}

TEST(BusMemory, UnmappedReadsFfUnderAProfileAndFaultsWithout) {
    GuestMachine m;
    m.cpu.mpr[2] = 0x10;
    EXPECT_THROW(m.bus.read(m.cpu, 0x4000), Fault);
    // Only the flag changes and bank 10 stays unmapped, so the different answer below comes from
    // the profile alone.
    test::LayoutEdit(m.bus).hucard_configured() = true;
    EXPECT_EQ(m.bus.read(m.cpu, 0x4000), 0xFF);
    m.bus.write(m.cpu, 0x4000, 1);  // ignored under a profile
}

TEST(BusMemory, WorkRamMirrorsShareStorageAndGenerations) {
    GuestMachine m;
    // The counts are compared with this copy rather than with zero, so the test does not depend on
    // what building the machine has already counted.
    const auto before = m.bus.bank_generation;
    m.cpu.mpr[2] = 0xF9;
    m.bus.write(m.cpu, 0x4010, 0x5A);
    for (std::uint8_t bank : {0xF8, 0xF9, 0xFA, 0xFB}) {
        // peek sets bit 8 on a byte it can show, so 0x15A means "visible, value 5A". The store
        // went through F9 alone, yet all four banks must show it and count it exactly once, since
        // code cached under one mirror goes stale through another.
        EXPECT_EQ(m.bus.peek(bank * 8192u + 0x10), 0x15Au) << int(bank);
        EXPECT_EQ(m.bus.bank_generation[bank], before[bank] + 1) << int(bank);
    }
    m.bus.write(m.cpu, 0x4010, 0x5A);  // same value: no generation change
    EXPECT_EQ(m.bus.bank_generation[0xF8], before[0xF8] + 1);
}

// The 32 banks from 40 to 5F share four banks of storage, so the low two bits of the bank number
// pick the block. A store through 45 (45 & 3 = 1) therefore shows in 41, 45, 49 and so on up to
// 5D, and only those eight count a new generation.
TEST(BusMemory, PopulousRamIsOneBlockSeenEightTimes) {
    GuestMachine m;
    test::LayoutEdit(m.bus).hucard_profile() = HuCardProfile::populous;
    m.bus.map_banks(0x40, 0x5F, BankKind::ram);
    m.cpu.mpr[2] = 0x45;
    m.bus.write(m.cpu, 0x4003, 0x77);
    for (std::uint32_t bank = 0x40; bank <= 0x5F; ++bank) {
        const bool alias = (bank & 3) == 1;
        // The other banks read 0x100, a visible zero byte, which differs from the plain 0 that
        // peek gives for a bank it does not show.
        EXPECT_EQ(m.bus.peek(bank * 8192 + 3), alias ? 0x177u : 0x100u) << bank;
        EXPECT_EQ(m.bus.bank_generation[bank], alias ? 1u : 0u) << bank;
    }
}

TEST(BusMemory, StoreFromOutsideTheGuestKeepsGenerationsLikeAGuestStore) {
    GuestMachine m;
    const auto before = m.bus.bank_generation;
    m.bus.store_ram(0x1F4010, 0x5A);  // bank FB, a mirror of work RAM
    // The byte lands in the storage at bank F8, which the mirrors share, and not at the physical
    // address that was passed.
    EXPECT_EQ(m.bus.memory[0x1F0010], 0x5A);
    for (std::uint8_t bank : {0xF8, 0xF9, 0xFA, 0xFB}) EXPECT_EQ(m.bus.bank_generation[bank], before[bank] + 1);
    m.bus.store_ram(0x1F0010, 0x5A);  // same value: no generation change
    EXPECT_EQ(m.bus.bank_generation[0xF8], before[0xF8] + 1);
    m.bus.store_ram(0x100002, 0x01);
    EXPECT_EQ(m.bus.memory[0x100002], 0x01);
    EXPECT_EQ(m.bus.bank_generation[0x80], before[0x80] + 1);

    // With the CD unit attached the backup RAM is mapped, so its refusal below is about the kind
    // of bank and not about missing hardware.
    m.bus.enable_cd_control();
    const std::string refused = "write to ROM, unimplemented I/O, or unmapped bank";
    // In order: an unmapped bank, backup RAM, the I/O page and the first address past the 2 MiB
    // space. All give the text of a refused guest write.
    for (std::uint32_t physical : {0x000000u, bram_base, 0x1FE000u, 0x200000u}) {
        EXPECT_EQ(fault_text([&] { m.bus.store_ram(physical, 1); }), refused) << physical;
    }
}

TEST(BusMemory, PeekShowsOnlyRamAndRom) {
    GuestMachine m;
    m.bus.enable_cd_control();
    // The byte is put straight into storage, so the 0 that peek returns for it below shows the
    // bank being hidden and not merely empty.
    m.bus.memory[bram_base] = 0x42;
    m.bus.memory[0x100000] = 0x99;
    EXPECT_EQ(m.bus.peek(0x100000), 0x199u);
    EXPECT_EQ(m.bus.peek(bram_base), 0u);
    EXPECT_EQ(m.bus.peek(0x1FE000), 0u);  // I/O page
    EXPECT_EQ(m.bus.peek(0x000000), 0u);  // unmapped
    EXPECT_EQ(m.bus.peek(0x200000), 0u);
}

TEST(BusBackupRam, ReadingStatusLocksItUntilUnlocked) {
    GuestMachine m;
    m.bus.enable_cd_control();
    m.cpu.mpr[2] = bram_bank;
    m.bus.write(m.cpu, 0x4000, 0x12);
    EXPECT_EQ(m.bus.read(m.cpu, 0x4000), 0x12);
    EXPECT_EQ(m.bus.bank_generation[bram_bank], 1u);
    // The value read does not matter here: the read of 0x1803 itself sets the lock, and the next
    // read of the backup RAM gives FF.
    m.bus.read(m.cpu, 0x1803);
    EXPECT_EQ(m.bus.read(m.cpu, 0x4000), 0xFF);
    m.bus.write(m.cpu, 0x4000, 0x34);  // locked: ignored
    m.bus.write(m.cpu, 0x1807, 0x80);
    // Reading 12 again proves two things: writing 80 to 0x1807 lifted the lock, and the store of
    // 34 was dropped rather than held back until then.
    EXPECT_EQ(m.bus.read(m.cpu, 0x4000), 0x12);
    EXPECT_EQ(m.bus.read(m.cpu, 0x4800), 0xFF);  // beyond 2 KiB
    m.bus.write(m.cpu, 0x4800, 0x01);
    // Offset 0x800 is the first byte past the 2 KiB. The check looks at storage directly, because
    // a read there gives FF whether or not the store got through.
    EXPECT_EQ(m.bus.memory[bram_base + 0x800], 0x00);
}

TEST(BusIo, SystemCardSignatureAndHuCardAnswers) {
    // Only the super profile answers with the signature 00 AA 55 03 at 18C0 to 18C3; with the
    // standard one the same four ports read FF.
    for (auto [profile, expected] : {std::pair{SystemCardProfile::super, std::vector<std::uint8_t>{0x00, 0xAA, 0x55, 0x03}},
                                     std::pair{SystemCardProfile::standard, std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}}}) {
        GuestMachine m;
        m.bus.enable_cd_control();
        test::LayoutEdit(m.bus).system_card() = profile;
        for (int i = 0; i < 4; ++i) EXPECT_EQ(m.bus.read(m.cpu, static_cast<std::uint16_t>(0x18C0 + i)), expected[i]);
    }
    GuestMachine m;
    test::LayoutEdit(m.bus).hucard_configured() = true;
    // With a HuCard configured and no CD unit attached, the CD port range reads FF instead of
    // faulting.
    for (std::uint16_t offset : {0x1800, 0x1803, 0x18C1, 0x1FFF}) EXPECT_EQ(m.bus.read(m.cpu, offset), 0xFF);
}

TEST(BusLoader, EdgesAndGenerations) {
    GuestMachine m;
    const auto before = m.bus.bank_generation;
    // An empty load may sit exactly at the end and may pass a null pointer. One byte at the same
    // address is refused, as the fault table above checks.
    m.bus.load(0x200000, nullptr, 0);  // nothing at the very end
    EXPECT_EQ(m.bus.bank_generation, before);
    const std::uint8_t same = m.bus.memory[0x102000];
    m.bus.load(0x102000, &same, 1);  // unchanged byte still counts as a load
    // Loads differ from stores here: a store of an unchanged value leaves the generation alone,
    // while a load always raises it.
    EXPECT_EQ(m.bus.bank_generation[0x81], before[0x81] + 1);

    GuestMachine card;
    test::LayoutEdit(card.bus).system_card() = SystemCardProfile::standard;
    card.bus.map_banks(0x00, 0x7F, BankKind::rom);
    const std::uint8_t byte = 7;
    card.bus.load(0x05 * 8192, &byte, 1);
    // The standard card's 256 KiB fill 32 banks, so the image repeats every 0x20 banks. Loading
    // bank 05 must also raise 25, 45 and 65, which show the same bytes.
    for (std::uint32_t bank : {0x05u, 0x25u, 0x45u, 0x65u}) EXPECT_EQ(card.bus.bank_generation[bank], 1u) << bank;
    EXPECT_EQ(card.bus.peek(0x45 * 8192), 0x107u);  // the 256 KiB ROM seen four times
}

// Every member that changes a bank's kind, a memory profile or its mapping
// leaves the plain banks as they follow from the state: a forgotten rebuild
// would send accesses to a stale host address, or by the slow path around
// the view that translated runs need. The last rows are the writers that
// once reached the table only through a later call: the raw payload form's
// banks, mapped before the mirrors, and a bank mapped after them, when the
// mirrors' second enable returns at once.
TEST(BusPlainBanks, EveryConfigurationLeavesThemCurrent) {
    const std::vector<std::uint8_t> system_rom(0x40000, 0x11);
    struct Case {
        const char* name;
        std::function<void(Bus&)> configure;
        std::uint8_t ram_bank;  // a bank whose stores must take the plain path afterwards
    } cases[] = {
        {"work-RAM mirrors", [](Bus& b) { b.enable_work_ram_mirrors(); }, 0xFB},
        {"CD unit and its backup RAM", [](Bus& b) { b.enable_adpcm(); }, 0},
        {"video, timer, joypad, sound generator",
         [](Bus& b) {
             b.enable_continuous_video();
             b.enable_interrupts();
             b.enable_joypad(true, false);
             b.enable_psg();
         },
         0},
        {"base HuCard", [](Bus& b) { b.configure_hucard(HuCardProfile::base, test::named_banks_rom(0x60000), 0); },
         0xF9},
        {"populous HuCard",
         [](Bus& b) { b.configure_hucard(HuCardProfile::populous, test::named_banks_rom(0x80000), 0); }, 0x5D},
        {"SF2 HuCard and its latch",
         [](Bus& b) {
             b.configure_hucard(HuCardProfile::sf2, test::named_banks_rom(), 0);
             // Moving the latch after the card is configured changes the ROM shown behind its
             // banks, so the table has to follow a second time.
             b.select_hucard_bank(2);
         },
         0xF8},
        {"standard System Card",
         [&](Bus& b) { b.configure_system_card(SystemCardProfile::standard, system_rom, 0); }, 0x87},
        {"Super System Card with the Arcade Card",
         [&](Bus& b) {
             b.configure_system_card(SystemCardProfile::super, system_rom, 0);
             b.configure_arcade_card_duo(0);
         },
         0x68},
        {"the raw payload form's memory", [](Bus& b) { b.map_payload_memory(); }, 0x80},
        {"a bank mapped while the mirrors are on, then the mirrors again",
         [](Bus& b) {
             b.configure_hucard(HuCardProfile::base, test::named_banks_rom(0x60000), 0);
             b.map_banks(0x88, 0x88, BankKind::ram);
             b.enable_work_ram_mirrors();
         },
         0x88},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bus bus;
        c.configure(bus);
        // Compares the table the bus keeps with one worked out anew from its present state; a
        // configuration step that forgot to rebuild would make them differ.
        EXPECT_TRUE(bus.fresh_plain_banks() == bus.plain_banks());
        // Zero marks a row that has no RAM bank to try, so only the comparison above applies to
        // it.
        if (c.ram_bank == 0) continue;
        EXPECT_TRUE(bus.plain_ram(c.ram_bank));
        Cpu cpu;
        cpu.mpr[2] = c.ram_bank;
        bus.write(cpu, 0x4010, 0xA5);
        // The store goes through the guest's mapping and the check through the physical address,
        // so a table entry pointing at the wrong host memory would show here. 0x1A5 is the visible
        // mark 0x100 plus the stored A5.
        EXPECT_EQ(bus.peek(physical_address(c.ram_bank, 0x4010)), 0x1A5u);
    }
}

// What the plain-bank table says for each kind of bank: RAM and ROM are
// plain, only RAM takes plain stores, and neither holds where the Arcade
// Card's ports answer.
TEST(BusPlainBanks, QueriesFollowTheLayout) {
    const std::vector<std::uint8_t> system_rom(0x40000, 0x11);
    Bus card;
    card.configure_system_card(SystemCardProfile::super, system_rom, 0);
    card.enable_cd_control();
    struct Case {
        const char* name;
        std::uint8_t bank;
        bool plain;
        bool ram;
    } cases[] = {
        {"System Card ROM", 0x00, true, false},
        {"super RAM", 0x68, true, true},
        {"CD RAM", 0x80, true, true},
        {"a work-RAM mirror", 0xFA, true, true},
        {"backup RAM", bram_bank, false, false},
        {"the I/O page", io_bank, false, false},
        {"unmapped", 0x90, false, false},
        {"ROM where the card would answer, without it", 0x41, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(card.plain_bank(c.bank), c.plain);
        EXPECT_EQ(card.plain_ram(c.bank), c.ram);
        EXPECT_FALSE(card.arcade_window(c.bank));
    }
    card.configure_arcade_card_duo(0);
    // The range runs one bank past each side of the window at 40 to 43, so an off-by-one at either
    // edge fails.
    for (std::uint32_t bank = 0x3F; bank <= 0x44; ++bank) {
        const bool window = bank >= 0x40 && bank <= 0x43;
        EXPECT_EQ(card.arcade_window(static_cast<std::uint8_t>(bank)), window) << bank;
        EXPECT_EQ(card.plain_bank(static_cast<std::uint8_t>(bank)), !window) << bank;
        // False for all six banks, for two reasons: 3F and 44 are ROM, and the window banks are
        // not plain at all.
        EXPECT_FALSE(card.plain_ram(static_cast<std::uint8_t>(bank))) << bank;
    }
}

TEST(BusMirrors, SetupRulesAndRepetition) {
    Bus bus;
    // One nonzero byte is enough for an alias bank to count as occupied. Mirroring would hide that
    // data behind the storage of F8, so setup refuses.
    bus.memory[0xF9 * 8192 + 100] = 1;
    EXPECT_EQ(fault_text([&] { bus.enable_work_ram_mirrors(); }), "WRAM mirror setup requires unoccupied alias banks");
    // The byte must go first, or the next call would not isolate the rule about the kind of bank
    // F8.
    bus.memory[0xF9 * 8192 + 100] = 0;
    bus.map_banks(0xF8, 0xF8, BankKind::rom);
    EXPECT_EQ(fault_text([&] { bus.enable_work_ram_mirrors(); }), "WRAM mirror setup requires unmapped or RAM bank F8");
    bus.map_banks(0xF8, 0xF8, BankKind::ram);
    bus.enable_work_ram_mirrors();
    bus.enable_work_ram_mirrors();  // second call does nothing
    EXPECT_TRUE(bus.wram_mirrors());
}

// A store to the sound generator must land at the instruction's end, so write_timed charges the
// time itself: 5 cycles at divisor 3 make 15 ticks. It returns the cycles still to be charged, 0
// here and all 5 for another address, so that the caller never counts them twice.
TEST(BusPsg, TimedStoreClocksTheInstructionFirst) {
    GuestMachine m;
    m.bus.enable_psg();
    m.cpu.clock_divisor = 3;
    EXPECT_EQ(m.bus.write_timed(m.cpu, 0x0800, 0x01, 5), 0u);
    EXPECT_EQ(m.cpu.ticks, 15u);
    EXPECT_EQ(m.bus.psg.writes, 1u);
    EXPECT_EQ(m.bus.write_timed(m.cpu, 0x2000, 0x01, 5), 5u);  // elsewhere: nothing clocked
    EXPECT_EQ(m.cpu.ticks, 15u);
}

TEST(BusPowerOn, FillsTheProcessorOnceFromTheResetVector) {
    Bus bus;
    test::LayoutEdit(bus).system_card() = SystemCardProfile::standard;
    bus.map_banks(0, 0, BankKind::rom);
    // The reset vector is stored low byte first, so 34 and E0 give the start address E034.
    bus.memory[0x1FFE] = 0x34;
    bus.memory[0x1FFF] = 0xE0;
    Cpu cpu;
    bus.power_on_cpu(cpu, 0xFF, 0x00);
    EXPECT_EQ(cpu.pc, 0xE034);
    EXPECT_EQ(cpu.a, 0xFF);
    EXPECT_EQ(cpu.sp, 0xFF);
    // C7 has the T, B and D flags clear and the other five bits set.
    EXPECT_EQ(cpu.p, 0xC7);
    EXPECT_EQ(cpu.clock_divisor, 12u);
    EXPECT_EQ(cpu.mpr[0], 0x00);
    EXPECT_EQ(bus.io_buffer, 0xFF);
    EXPECT_TRUE(bus.system_card_powered());
    EXPECT_EQ(fault_text([&] { bus.power_on_cpu(cpu, 0, 0); }), "CPU power-on has already initialized this bus");

    Bus raw;
    EXPECT_EQ(fault_text([&] { raw.power_on_cpu(cpu, 0, 0); }),
              "CPU power-on requires an explicit System Card or HuCard memory profile");
    Bus moved;
    test::LayoutEdit(moved).system_card() = SystemCardProfile::standard;
    // One device clock off zero is enough to refuse power-on.
    moved.psg.clock = 6;
    Cpu untouched;
    untouched.a = 0x12;
    EXPECT_EQ(fault_text([&] { moved.power_on_cpu(untouched, 0, 0); }),
              "CPU power-on requires devices at their initial clock phase");
    // The processor keeps its old contents, so the refusal comes before any register is filled.
    EXPECT_EQ(untouched.a, 0x12);
    Bus no_rom;
    test::LayoutEdit(no_rom).system_card() = SystemCardProfile::standard;
    // The profile is set but bank 00 was never mapped, so there is no ROM to take the reset vector
    // from.
    EXPECT_EQ(fault_text([&] { no_rom.power_on_cpu(cpu, 0, 0); }), "System Card reset vector requires ROM bank 00");
}

TEST(BusCdHardware, AdpcmAttachesTheTransportAndHuCardsRefuse) {
    Bus bus;
    // This one call has to bring in all that ADPCM rests on: the CD unit, its drive, CD audio and
    // the backup RAM bank.
    bus.enable_adpcm();
    EXPECT_TRUE(bus.cd_control.enabled);
    EXPECT_TRUE(bus.cd_control.scsi.enabled);
    EXPECT_TRUE(bus.cd_control.audio_enabled);
    EXPECT_EQ(bus.bank_kind()[bram_bank], BankKind::bram);
    Bus card;
    test::LayoutEdit(card).hucard_configured() = true;
    EXPECT_EQ(fault_text([&] { card.enable_cd_control(); }), "Base HuCard profile does not attach CD hardware");
    // The text is ADPCM's own, so enable_adpcm refuses before it gets as far as attaching the CD
    // unit.
    EXPECT_EQ(fault_text([&] { card.enable_adpcm(); }), "Base HuCard profile does not attach ADPCM/CD hardware");
}

// The hardware each boot form ends up with: a HuCard machine has no CD
// transport and no ADPCM, a bare raw payload only its video.
TEST(BootDevices, EachFormAttachesItsHardwareAndNoMore) {
    const struct {
        BootDevices devices;
        bool transport, video, interrupts, psg, adpcm;
    } rows[] = {
        {BootDevices::video_only, false, true, false, false, false},
        {BootDevices::hucard, false, true, true, true, false},
        {BootDevices::system_card, true, true, true, true, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.devices));
        Bus bus;
        attach_boot_devices(bus, row.devices);
        EXPECT_EQ(bus.cd_control.enabled, row.transport);
        // The transport column stands for both the CD unit and its drive, and the adpcm column
        // below for both ADPCM and CD audio, because each pair is attached together or not at all.
        EXPECT_EQ(bus.cd_control.scsi.enabled, row.transport);
        EXPECT_EQ(bus.vdc.video_output.enabled, row.video);
        EXPECT_EQ(bus.interrupts.enabled, row.interrupts);
        EXPECT_EQ(bus.psg.enabled, row.psg);
        EXPECT_EQ(bus.adpcm.enabled, row.adpcm);
        EXPECT_EQ(bus.cd_control.audio_enabled, row.adpcm);
    }
}

TEST(BusMove, ReplacesTheWholeMachine) {
    GuestMachine live;
    Bus restored;
    restored.memory[0x1234] = 0x56;
    restored.bank_generation[3] = 9;
    test::LayoutEdit(restored).sf2_rom().assign(16, 1);
    // Taken before the move, since the check below is that the same allocation changes hands
    // instead of its bytes being copied.
    const std::uint8_t* storage = restored.memory.get();
    live.bus = std::move(restored);
    EXPECT_EQ(live.bus.memory.get(), storage);
    EXPECT_EQ(live.bus.memory[0x1234], 0x56);
    EXPECT_EQ(live.bus.bank_generation[3], 9u);
    // The live machine had RAM at bank 80 and the restored one has nothing there. Reading unmapped
    // shows that the move replaces the old layout and does not merge the two.
    EXPECT_EQ(live.bus.bank_kind()[0x80], BankKind::unmapped);
    EXPECT_EQ(live.bus.sf2_rom().size(), 16u);
}

}  // namespace
}  // namespace kov
