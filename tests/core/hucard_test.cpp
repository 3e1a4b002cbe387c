// HuCard images: size rules with their texts, bank maps seen through a real
// machine, copier headers and bit reversal, profile installation on a
// pristine bus, populous cartridge RAM and the SF2 mapper latch.
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "core/hucard.hpp"
#include "platform/fault.hpp"
#include "tests/core/support/hucard_machine.hpp"
#include "tests/support/fault_text.hpp"

namespace kov {
namespace {

using test::fault_text;

// Follows a cartridge image from file bytes to what the CPU reads. The early tests call the size
// check, the bank map and the decoder directly; the later ones install a profile on a Bus and
// observe bank kinds, generations and the mapper latch. ROM images from named_banks_rom identify
// their own banks, so bank_name can tell which ROM bank lies behind a physical bank. Refusals are
// compared as text through fault_text, which yields no_fault when nothing is thrown. A Bus takes a
// profile once, while still pristine, so each scenario builds its own.
constexpr const char* base_message = "Base HuCard requires 8 KiB-aligned ROM data from 8 KiB through 1 MiB";
constexpr const char* sf2_message = "SF2 HuCard requires exactly 2.5 MiB of decoded ROM";
constexpr const char* populous_message = "Populous HuCard requires exactly 512 KiB of decoded ROM";
constexpr const char* profile_message = "Unknown HuCard board profile";
constexpr const char* pristine_message = "HuCard setup requires a pristine bus";
constexpr const char* latch_message = "SF2 mapper latch requires the explicit SF2 profile";

TEST(HuCardBankMap, EachSizeShowsTheRightRomBanks) {
    struct Row {
        std::uint32_t bytes;
        HuCardProfile profile;
        // First ROM bank seen by the 16-bank groups 00-0F ... 70-7F; empty
        // rows repeat the ROM every `bytes`.
        std::array<std::uint8_t, 8> groups;
        bool repeats;
    };
    // The uneven sizes show the mirroring. 0x60000 bytes are 48 banks: the first 32 appear twice
    // in 00-3F and the last 16 four times in 40-7F. 0x80000 bytes are 64 banks: they fill 00-3F,
    // and their upper half appears twice more in 40-7F.
    const Row rows[] = {
        {0x2000, HuCardProfile::base, {}, true},
        {0x6000, HuCardProfile::base, {}, true},
        {0x40000, HuCardProfile::base, {}, true},
        {0xA0000, HuCardProfile::base, {}, true},
        {0x100000, HuCardProfile::base, {}, true},
        {0x60000, HuCardProfile::base, {0x00, 0x10, 0x00, 0x10, 0x20, 0x20, 0x20, 0x20}, false},
        {0x80000, HuCardProfile::base, {0x00, 0x10, 0x20, 0x30, 0x20, 0x30, 0x20, 0x30}, false},
        {0xC0000, HuCardProfile::base, {0x00, 0x10, 0x20, 0x30, 0x40, 0x50, 0x40, 0x50}, false},
        {0x80000, HuCardProfile::populous, {0x00, 0x10, 0x20, 0x30, 0x20, 0x30, 0x20, 0x30}, false},
        {0x280000, HuCardProfile::sf2, {0x00, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << "size " << row.bytes << " profile " << int(row.profile));
        HuCardBankMap expected{};
        for (std::uint32_t b = 0; b < 128; ++b) {
            // A repeating 0x6000-byte ROM has 3 banks, so bank 5 shows 5 % 3 = 2. For 0x60000
            // bytes, bank 0x45 lies in group 4, which starts at 0x20, and shows 0x20 + 5 = 0x25.
            expected[b] = static_cast<std::uint8_t>(row.repeats ? b % (row.bytes / 0x2000)
                                                                : row.groups[b >> 4] + (b & 0x0F));
        }
        EXPECT_EQ(hucard_bank_map(row.bytes, row.profile), expected);

        Bus bus;
        bus.configure_hucard(row.profile, test::named_banks_rom(row.bytes), 0);
        EXPECT_EQ(bus.bank_map(), expected);
        for (std::uint32_t b = 0; b < 128; ++b) {
            // The bank map still gives ROM numbers for these banks, and they were compared above,
            // but the installed profile puts RAM there, so reading them cannot show a ROM bank.
            if (row.profile == HuCardProfile::populous && b >= 0x40 && b <= 0x5F) continue;  // cartridge RAM
            ASSERT_EQ(test::bank_name(bus, b), expected[b]) << "bank " << b;
            // peek returns a mapped byte with bit 8 set, so bank 0x25 is expected as 0x125.
            ASSERT_EQ(bus.peek(b * 0x2000 + 0x1234), 0x100u | expected[b]) << "bank " << b;
        }
    }
}

TEST(HuCardSize, RefusalsCarryTheirTexts) {
    struct Row {
        std::uint64_t bytes;
        // Kept as a plain number so that 0 and 4, which name no profile, can be cast and passed
        // in.
        std::uint32_t profile;
        const char* message;
    };
    // The sizes sit next to the limits: 0x1000 is half a bank, 0x3000 one and a half, 0x102000 one
    // bank above 1 MiB, and 0x27E000 and 0x282000 one bank either side of the SF2 size. The
    // unknown profiles get a size that base accepts, so the size cannot be the cause.
    const Row rows[] = {
        {0, 1, base_message},
        {0x1000, 1, base_message},
        {0x3000, 1, base_message},
        {0x2001, 1, base_message},
        {0x102000, 1, base_message},
        {0x27E000, 2, sf2_message},
        {0x282000, 2, sf2_message},
        {0x100000, 2, sf2_message},
        {0x7E000, 3, populous_message},
        {0x100000, 3, populous_message},
        {0x2000, 0, profile_message},
        {0x2000, 4, profile_message},
        {0x2000, 1, nullptr},
        {0x100000, 1, nullptr},
        {0x280000, 2, nullptr},
        {0x80000, 3, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << "size " << row.bytes << " profile " << row.profile);
        const auto profile = static_cast<HuCardProfile>(row.profile);
        const std::string expected = row.message ? row.message : test::no_fault;
        // The size check, the bank map and the decoder must agree on every row, with the same text
        // or with no fault.
        EXPECT_EQ(fault_text([&] { validate_hucard_size(row.bytes, profile); }), expected);
        EXPECT_EQ(fault_text([&] { hucard_bank_map(row.bytes, profile); }), expected);
        const std::vector<std::uint8_t> file(row.bytes);
        EXPECT_EQ(fault_text([&] { decode_hucard(file, HuCardHeader::none, HuCardEncoding::linear, profile); }),
                  expected);
        // A refused configuration must leave the bus unconfigured with bank 0 unmapped, so a
        // failed setup cannot leave half a cartridge behind.
        if (row.message) {
            Bus bus;
            EXPECT_EQ(fault_text([&] { bus.configure_hucard(profile, file, 0); }), expected);
            EXPECT_FALSE(bus.hucard_configured());
            EXPECT_EQ(bus.bank_kind()[0], BankKind::unmapped);
        }
    }
}

// Puts 512 filler bytes before the ROM, so ROM byte 0 sits at file offset 512 and a 0x4000-byte
// ROM becomes a 0x4200-byte file.
std::vector<std::uint8_t> copier_file(const std::vector<std::uint8_t>& rom) {
    std::vector<std::uint8_t> file(512, 0xA5);  // whatever a copier wrote there
    file.insert(file.end(), rom.begin(), rom.end());
    return file;
}

TEST(HuCardDecode, CopierHeaderIsDroppedAndShortFilesRefused) {
    const std::vector<std::uint8_t> rom = test::named_banks_rom(0x4000);
    const DecodedHuCard decoded =
        decode_hucard(copier_file(rom), HuCardHeader::copier512, HuCardEncoding::linear, HuCardProfile::base);
    EXPECT_EQ(decoded.bytes, rom);
    EXPECT_EQ(decoded.header_bytes, 512u);
    EXPECT_FALSE(decoded.bit_reversed);

    const DecodedHuCard plain = decode_hucard(rom, HuCardHeader::none, HuCardEncoding::linear, HuCardProfile::base);
    EXPECT_EQ(plain.bytes, rom);
    EXPECT_EQ(plain.header_bytes, 0u);

    struct Row {
        std::size_t bytes;
        std::uint32_t header;
        std::uint32_t encoding;
        const char* message;
    };
    // The fourth and fifth rows have a length that would decode, so the unknown header or encoding
    // is the sole reason for refusal. The last two rows break several rules at once and thereby
    // fix the order of the checks.
    const Row rows[] = {
        {511, 1, 0, "HuCard input is shorter than its declared copier header"},
        {0, 1, 0, "HuCard input is shorter than its declared copier header"},
        {512, 1, 0, base_message},  // 0 ROM bytes remain
        {512 + 0x2000, 2, 0, "Unknown HuCard header interpretation"},
        {512 + 0x2000, 1, 2, "Unknown HuCard byte encoding"},
        {5, 7, 9, "Unknown HuCard header interpretation"},  // the header is judged first
        {511, 1, 9, "Unknown HuCard byte encoding"},        // then the encoding, before the length
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.bytes << " bytes, header " << row.header << ", encoding "
                                          << row.encoding);
        const std::vector<std::uint8_t> file(row.bytes);
        EXPECT_EQ(fault_text([&] {
                      decode_hucard(file, static_cast<HuCardHeader>(row.header),
                                    static_cast<HuCardEncoding>(row.encoding), HuCardProfile::base);
                  }),
                  row.message);
    }
}

TEST(HuCardDecode, BitReversedBytesAfterTheHeader) {
    struct Row {
        std::uint8_t stored;
        std::uint8_t rom;
    };
    // Each pair mirrors the bit order: 0x12 is 00010010 and becomes 01001000, 0x48. 0x6B is
    // 01101011 and becomes 11010110, 0xD6. 0xFF and 0x00 read the same both ways.
    const Row rows[] = {{0x01, 0x80}, {0x12, 0x48}, {0xFF, 0xFF}, {0x00, 0x00}, {0xF0, 0x0F}, {0x6B, 0xD6}, {0x80, 0x01}};
    std::vector<std::uint8_t> stored(0x2000);
    for (std::size_t i = 0; i < std::size(rows); ++i) stored[i] = rows[i].stored;
    std::vector<std::uint8_t> file = copier_file(stored);
    file[0] = 0x01;  // a reversed header byte would show if the header were kept
    const DecodedHuCard decoded =
        decode_hucard(file, HuCardHeader::copier512, HuCardEncoding::bit_reversed, HuCardProfile::base);
    ASSERT_EQ(decoded.bytes.size(), 0x2000u);
    EXPECT_TRUE(decoded.bit_reversed);
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(int{rows[i].stored});
        EXPECT_EQ(decoded.bytes[i], rows[i].rom);
    }
}

TEST(HuCardDecode, EveryPrefixAndHeaderFlipIsHandledCleanly) {
    const std::vector<std::uint8_t> rom = test::named_banks_rom(0x2000);
    const std::vector<std::uint8_t> file = copier_file(rom);
    // The file is 512 + 0x2000 = 8704 bytes long. Lengths below 512 fail on the header and lengths
    // from 512 to 8703 on the ROM size, so only the complete file decodes.
    for (std::size_t length = 0; length <= file.size(); ++length) {
        const std::span<const std::uint8_t> prefix(file.data(), length);
        const std::string outcome = fault_text([&] {
            decode_hucard(prefix, HuCardHeader::copier512, HuCardEncoding::bit_reversed, HuCardProfile::base);
        });
        if (length == file.size()) {
            EXPECT_EQ(outcome, test::no_fault);
        } else if (length < 512) {
            // ASSERT stops at the first wrong length instead of printing thousands of similar
            // failures.
            ASSERT_EQ(outcome, "HuCard input is shorter than its declared copier header") << length;
        } else {
            ASSERT_EQ(outcome, base_message) << length;
        }
    }
    for (std::size_t at = 0; at < 512; ++at) {
        std::vector<std::uint8_t> flipped = file;
        // XOR with 0xFF changes every bit of one header byte, and the decoded ROM must stay the
        // same whichever byte it is.
        flipped[at] ^= 0xFF;
        ASSERT_EQ(decode_hucard(flipped, HuCardHeader::copier512, HuCardEncoding::linear, HuCardProfile::base).bytes,
                  rom)
            << at;
    }
}

TEST(HuCardProfiles, BaseInstallsRomWorkRamAndIoPage) {
    Bus bus;
    // The last argument is the fill byte for RAM; 0x5C comes back below as 0x15C, with bit 8
    // marking a mapped byte.
    bus.configure_hucard(HuCardProfile::base, test::named_banks_rom(0x40000), 0x5C);
    EXPECT_TRUE(bus.hucard_configured());
    EXPECT_EQ(bus.hucard_profile(), HuCardProfile::base);
    EXPECT_EQ(bus.hucard_rom_bytes(), 0x40000u);
    EXPECT_TRUE(bus.wram_mirrors());
    EXPECT_EQ(bus.io_buffer, 0xFF);
    EXPECT_EQ(bus.mapper_latch(), 0);
    EXPECT_TRUE(bus.sf2_rom().empty());
    for (std::uint32_t b = 0; b < 256; ++b) {
        SCOPED_TRACE(b);
        const bool rom = b <= 0x7F;
        const bool wram = b >= 0xF8 && b <= 0xFB;
        EXPECT_EQ(bus.bank_kind()[b], rom ? BankKind::rom
                                    : wram ? BankKind::ram
                                           : b == 0xFF ? BankKind::io : BankKind::unmapped);
        // Installing a ROM or work RAM bank raises its generation from 0 to 1. The I/O page and
        // unmapped banks stay at 0.
        EXPECT_EQ(bus.bank_generation[b], rom || wram ? 1u : 0u);
    }
    // The step samples five offsets, 0, 0x7FF, 0xFFE, 0x17FD and 0x1FFC, spread from the start of
    // the bank almost to its end.
    for (std::uint32_t offset = 0; offset < 0x2000; offset += 0x7FF) {
        EXPECT_EQ(bus.peek(0x1F6000 + offset), 0x15Cu);  // work RAM through its FB mirror
    }
    EXPECT_EQ(fault_text([&] { bus.enable_cd_control(); }), "Base HuCard profile does not attach CD hardware");
    EXPECT_EQ(fault_text([&] { bus.enable_adpcm(); }), "Base HuCard profile does not attach ADPCM/CD hardware");
}

TEST(HuCardProfiles, OnlyAPristineBusTakesAProfile) {
    const std::vector<std::uint8_t> rom = test::named_banks_rom(0x2000);
    struct Row {
        const char* name;
        std::function<void(Bus&)> dirty;
    };
    // Each row disturbs a different piece of state. The memory row uses 0x1FFFFF, the last byte of
    // the 256 banks of 8 KiB, so a check that stops early would miss it.
    const Row rows[] = {
        {"configured already", [&](Bus& bus) { bus.configure_hucard(HuCardProfile::base, rom, 0); }},
        {"interrupts attached", [](Bus& bus) { bus.enable_interrupts(); }},
        {"joypad attached", [](Bus& bus) { bus.enable_joypad(true, false); }},
        {"sound generator attached", [](Bus& bus) { bus.enable_psg(); }},
        {"a memory byte", [](Bus& bus) { bus.memory[0x1FFFFF] = 1; }},
        {"a generation", [](Bus& bus) { bus.bank_generation[0x90] = 1; }},
        {"a bank kind", [](Bus& bus) { bus.map_banks(0x80, 0x80, BankKind::ram); }},
        {"the data latch", [](Bus& bus) { bus.io_buffer = 1; }},
        {"a timer clock", [](Bus& bus) { bus.interrupts.clock = 1; }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Bus bus;
        row.dirty(bus);
        // 0x80000 bytes is the size this profile requires, so the state of the bus is the only
        // possible reason for the refusal.
        EXPECT_EQ(fault_text([&] { bus.configure_hucard(HuCardProfile::populous, test::named_banks_rom(0x80000), 0); }),
                  pristine_message);
        // The size is judged before the bus.
        EXPECT_EQ(fault_text([&] { bus.configure_hucard(HuCardProfile::base, {}, 0); }), base_message);
        // The refused call must not have stored its profile; in the first row the bus keeps the
        // base profile it already had.
        EXPECT_NE(bus.hucard_profile(), HuCardProfile::populous);
    }
}

TEST(HuCardProfiles, PopulousRamIsThirtyTwoKiBSeenEightTimes) {
    test::HuCardMachine machine(test::named_banks_rom(0x80000), HuCardProfile::populous);
    Bus& bus = machine.bus;
    Cpu& cpu = machine.cpu;
    for (std::uint32_t b = 0x40; b <= 0x5F; ++b) {
        ASSERT_EQ(bus.bank_kind()[b], BankKind::ram);
        ASSERT_EQ(bus.peek(b * 0x2000 + 0x0ABC), 0x100u) << b;  // the fill byte
    }
    // MPR2 maps logical 0x4000-0x5FFF and MPR3 maps 0x6000-0x7FFF. Banks 0x40 and 0x44 are four
    // banks, 32 KiB, apart and so show the same RAM: the byte written at 0x4000 is read back at
    // 0x6000.
    cpu.mpr[2] = 0x40;
    bus.write(cpu, 0x4000, 0x99);
    cpu.mpr[3] = 0x44;
    EXPECT_EQ(bus.read(cpu, 0x6000), 0x99);
    for (std::uint32_t b = 0x40; b <= 0x5F; ++b) {
        SCOPED_TRACE(b);
        EXPECT_EQ(bus.peek(b * 0x2000), (b & 3) == 0 ? 0x199u : 0x100u);
        // One write raises the generation of all eight banks that show the byte, 0x40, 0x44 and so
        // on up to 0x5C, not just the bank written through. Code that watches a mirror would
        // otherwise miss the change.
        EXPECT_EQ(bus.bank_generation[b], (b & 3) == 0 ? 2u : 1u);
    }
    // Banks 60-7F show the upper 256 KiB of ROM.
    EXPECT_EQ(test::bank_name(bus, 0x60), 0x20u);
    EXPECT_EQ(test::bank_name(bus, 0x7F), 0x3Fu);
    EXPECT_EQ(bus.mapper_latch(), 0);
    EXPECT_TRUE(bus.sf2_rom().empty());
}

TEST(HuCardProfiles, Sf2LatchCopiesABlockOnlyWhenItChanges) {
    test::HuCardMachine machine(test::named_banks_rom(), HuCardProfile::sf2);
    Bus& bus = machine.bus;
    Cpu& cpu = machine.cpu;  // MPR7 is bank 00 after power-on
    // The bus keeps the whole 2.5 MiB image, since the 128 ROM banks show just 1 MiB of it and
    // later blocks are copied from here.
    ASSERT_EQ(bus.sf2_rom(), test::named_banks_rom());
    struct Row {
        std::uint16_t logical;
        std::uint8_t latch;
        // Wider than a byte because the highest block starts at ROM bank 0x100.
        std::uint32_t first_bank;  // ROM bank shown at physical bank 40
        std::uint64_t generation;  // of banks 40-7F
    };
    // The low four address bits become the latch, and its low two bits choose a 512 KiB block, 64
    // banks, counted from ROM bank 0x40. 0xFFF2 gives 0x40 + 2 * 0x40 = 0xC0; 0xFFFF gives latch
    // 15, whose low bits are 3, hence 0x100. The generation rises only when those two bits change.
    const Row rows[] = {
        {0xFFF2, 2, 0xC0, 2},   // block 3: ROM 0x180000
        {0xFFF2, 2, 0xC0, 2},   // the same block again: nothing copied
        {0xFFF4, 4, 0x40, 3},   // block 1
        {0xFFF8, 8, 0x40, 3},   // low bits unchanged: only the latch moves
        {0xFFFF, 15, 0x100, 4},  // block 4: ROM 0x200000
        {0xFFF1, 1, 0x80, 5},   // block 2: ROM 0x100000
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << "write to " << row.logical);
        bus.write(cpu, row.logical, 0x5A);  // the value written plays no part
        EXPECT_EQ(bus.mapper_latch(), row.latch);
        for (std::uint32_t b = 0x40; b <= 0x7F; ++b) {
            ASSERT_EQ(test::bank_name(bus, b), row.first_bank + (b - 0x40)) << b;
            ASSERT_EQ(bus.bank_generation[b], row.generation) << b;
        }
        // The lower 512 KiB are fixed: no latch write may change their contents or their
        // generation.
        for (std::uint32_t b = 0x00; b <= 0x3F; ++b) {
            ASSERT_EQ(test::bank_name(bus, b), b);
            ASSERT_EQ(bus.bank_generation[b], 1u);
        }
    }
    // Reading the latch addresses reads ROM and leaves the latch alone.
    EXPECT_EQ(bus.read(cpu, 0xFFF4), 0x00);
    // Still 1 from the last row; a read that acted on the latch would have made it 4.
    EXPECT_EQ(bus.mapper_latch(), 1);
}

TEST(HuCardProfiles, Sf2GenerationOverflowChangesNothing) {
    Bus bus;
    bus.configure_hucard(HuCardProfile::sf2, test::named_banks_rom(), 0);
    // A block change raises the generation of banks 40-7F. Setting one in the middle to the
    // maximum shows that the overflow is found before anything is altered: bank 40 comes earlier,
    // yet keeps its contents and generation, and the latch stays 0.
    bus.bank_generation[0x63] = std::numeric_limits<std::uint64_t>::max();
    EXPECT_EQ(fault_text([&] { bus.select_hucard_bank(0xF1); }), "HuCard mapper generation overflow");
    EXPECT_EQ(bus.mapper_latch(), 0);
    EXPECT_EQ(test::bank_name(bus, 0x40), 0x40u);
    EXPECT_EQ(bus.bank_generation[0x40], 1u);
    // The low two bits of 4 are 0, the block already shown, so the full counter at bank 63 does
    // not matter and only the latch moves.
    bus.select_hucard_bank(0xF4);  // no block change: no generation touched
    EXPECT_EQ(bus.mapper_latch(), 4);
}

TEST(HuCardProfiles, LatchBelongsToSf2Only) {
    for (const HuCardProfile profile : {HuCardProfile::base, HuCardProfile::populous}) {
        SCOPED_TRACE(int(profile));
        test::HuCardMachine machine(test::named_banks_rom(0x80000), profile);
        EXPECT_EQ(fault_text([&] { machine.bus.select_hucard_bank(1); }), latch_message);
        // The bus sends such writes to the latch only under sf2: here they hit ROM.
        machine.bus.write(machine.cpu, 0xFFF1, 0x77);
        EXPECT_EQ(machine.bus.mapper_latch(), 0);
        // Bank 00 still reads 0x00 and not 0x77, so the write left the ROM unchanged.
        EXPECT_EQ(machine.bus.read(machine.cpu, 0xFFF1), 0x00);
    }
    // A bus with no cartridge at all refuses the latch with the same text.
    Bus empty;
    EXPECT_EQ(fault_text([&] { empty.select_hucard_bank(1); }), latch_message);
}

}  // namespace
}  // namespace kov
