// The machine payload: its byte layout against the group table, encode ->
// decode -> encode for every boot form, each validation rule with its
// message, the decoder's own refusals of malformed bytes, the comparison with
// the live machine, and the disc-reader bindings.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "checkpoint/archive.hpp"
#include "checkpoint/machine_checkpoint.hpp"
#include "checkpoint/machine_validation.hpp"
#include "core/hucard.hpp"
#include "tests/cd/support/audio_disc.hpp"
#include "tests/checkpoint/support/payload_machines.hpp"
#include "tests/core/support/hucard_machine.hpp"
#include "tests/support/guest_program.hpp"
#include "tests/support/layout_edit.hpp"
#include "tests/support/machine_state.hpp"
#include "tests/support/scratch_dir.hpp"

namespace kov {
namespace {

using Bytes = std::vector<unsigned char>;
using test::Machine;

// "fault: ..." for a kov::Fault, "archive: ..." for a checkpoint::ArchiveError,
// "ok" when nothing is thrown.
template <class Action>
std::string outcome(Action&& action) {
    // Both exception types end up in the returned text under different prefixes, so a row that
    // expects a fault does not pass on an archive error with the same message. Any other exception
    // type leaves this function and fails the test that called it.
    try {
        action();
    } catch (const checkpoint::ArchiveError& e) {
        return std::string("archive: ") + e.what();
    } catch (const Fault& e) {
        return std::string("fault: ") + e.what();
    }
    return "ok";
}

// Starts at the most significant byte and shifts down to the first: the bytes 34 12 with width 2
// give 0x12, then 0x1234. The width may be at most 8. A read past the end throws from at() instead
// of returning a wrong value.
std::uint64_t read_le(const Bytes& b, std::size_t at, std::size_t width) {
    std::uint64_t v = 0;
    for (std::size_t i = width; i-- > 0;) v = (v << 8) | b.at(at + i);
    return v;
}

// Overwrites bytes in place and does not change the payload's size, so the groups after the field
// keep their offsets. The low byte goes first: 8193 (0x2001) with width 4 is stored as 01 20 00
// 00.
void write_le(Bytes& b, std::size_t at, std::uint64_t v, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) b.at(at + i) = static_cast<unsigned char>(v >> (8 * i));
}

// Fixed offsets of the group table: header 12, processor 111, bank kinds
// 1024, generations 2048 and memory 2097152, the controller 65631, the raster
// 122; the video output follows.
constexpr std::size_t cpu_at = 12;
// The header and the processor take 12 + 111 = 123 bytes. The kinds are 256 banks of 4 bytes and
// the generations 256 banks of 8, which puts the memory image at 1147 + 2048 = 3195 and the
// controller at 3195 + 2097152 = 2100347.
constexpr std::size_t bank_kinds_at = 123;
constexpr std::size_t generations_at = 1147;
constexpr std::size_t memory_at = generations_at + 2048;
constexpr std::size_t vdc_at = 2100347;
// Four single bytes and 40 bytes of registers come before the VRAM words. The decoder test also
// counts from here, past the 65536 bytes of VRAM, to reach a configuration flag of the controller.
constexpr std::size_t vram_at = vdc_at + 4 + 40;  // enabled, irq1, selected, status, registers
constexpr std::size_t raster_at = 2165978;
// 2165978 + 122, the end of the raster group. From here on the offsets depend on the contents,
// because the two frames are stored with their pixels.
constexpr std::size_t video_output_at = 2166100;

// Fixed sizes of the later groups, by hand from the layout tables.
constexpr std::size_t video_output_fixed = 2144;  // plus the two frames' pixels
// One term for each of the nine groups 8 to 16, in payload order, 2197 bytes together. CdLayout
// steps back over the last two terms, 4 and 135, to find the System Card profile, so a change to
// either must be made there too.
constexpr std::size_t groups_8_to_16 = 512 + 352 + 41 + 1044 + 58 + 49 + 2 + 4 + 135;
// The size holds only while both optional LBAs are absent. A machine that has them saved has a
// longer section A, and the offsets after it no longer apply.
constexpr std::size_t cd_unit_fixed = 2285;  // A, with both optional LBAs absent
constexpr std::size_t transport = 2155;      // B
constexpr std::size_t cd_audio = 93;         // C
constexpr std::size_t cursor = 41;           // D
constexpr std::size_t sample_path = 56;      // E
constexpr std::size_t psg = 360;             // G
constexpr std::size_t adpcm = 65633;         // H
// The count includes the processing flag as its last byte: 69 bytes of fields, the 32768-byte
// ring, 20 bytes from the ring head on, and the flag make 32858.
constexpr std::size_t audio_output = 32858;  // I, up to the processing flag
// What follows the flag when processing is present. CdLayout reaches the same total from its
// parts: 44 bytes up to the PSG filter and 2711 from there to the end of the payload.
constexpr std::size_t processing = 2755;
constexpr std::size_t back_frame_256x240 = 256 * 240 * 3;

// Where group 17 (HuCard profile) starts, for a machine whose front frame is
// still empty and whose back frame is 256 x 240.
constexpr std::size_t group17_at = video_output_at + video_output_fixed + back_frame_256x240 + groups_8_to_16;

// The test writes easily recognised values into a machine and looks for them at offsets worked out
// by hand. The round-trip test cannot replace it: an encoder and a decoder that both moved a field
// would still agree with each other.
TEST(MachinePayload, LayoutFollowsTheGroupTable) {
    // The machine is not run before it is encoded. Its front frame must still be empty, or the
    // pixels stored for it would push back group17_at and the offsets derived from it.
    auto m = test::raw_payload_machine("cpu_mix");
    m->cpu.a = 0x5A;
    m->cpu.ticks = 0;
    m->bus.memory[0x100000] = 0xC3;
    // Word 1 rather than word 0, and two different bytes, so that the check below proves both the
    // two-byte spacing of the words and their low-byte-first order.
    m->bus.vdc.vram[1] = 0xBEEF;
    const Bytes p = encode_checkpoint(m->bus, m->cpu);

    // Eight bytes of magic, the last of them zero, then the schema number 1 in four bytes with the
    // low byte first. Together they are the 12 bytes that cpu_at skips.
    EXPECT_EQ(Bytes(p.begin(), p.begin() + 12), (Bytes{'K', 'O', 'V', 'C', 'O', 'R', 'E', 0, 1, 0, 0, 0}));
    EXPECT_EQ(p[cpu_at], 0x5A);
    // The five registers take one byte each, so the program counter is at offset 5 and the bank
    // registers start at 7. That puts MPR7 at 7 + 7 = 14.
    EXPECT_EQ(read_le(p, cpu_at + 5, 2), m->cpu.pc);
    EXPECT_EQ(read_le(p, cpu_at + 14, 1), 0x80u);  // MPR7, after five registers and the PC
    EXPECT_EQ(read_le(p, cpu_at + 88, 4), 3u);     // clock divisor after 16 + 9 x 8 bytes
    EXPECT_EQ(read_le(p, bank_kinds_at + 0x80 * 4, 4), 1u);  // RAM
    EXPECT_EQ(read_le(p, bank_kinds_at + 0xFF * 4, 4), 3u);  // I/O page
    EXPECT_EQ(read_le(p, generations_at + 0x80 * 8, 8), m->bus.bank_generation[0x80]);
    // Address 0x100000 is the start of bank 0x80, as 0x80 x 8192 = 0x100000, the same bank whose
    // kind and generation are checked above.
    EXPECT_EQ(p[memory_at + 0x100000], 0xC3);
    EXPECT_EQ(p[vdc_at], 1);                            // enabled
    EXPECT_EQ(read_le(p, vram_at + 2, 2), 0xBEEFu);     // word 1
    EXPECT_EQ(p[raster_at], 1);                         // raster enabled
    EXPECT_EQ(p[video_output_at], 1);                   // output enabled
    EXPECT_EQ(read_le(p, video_output_at + 1, 8), 0u);  // front frame 0 x 0
    // One flag byte, width and height of 4 bytes each, then the pixel byte count at offset 9. With
    // a count of 0 no pixels follow, so the back frame's width starts directly at offset 13.
    EXPECT_EQ(read_le(p, video_output_at + 9, 4), 0u);  // and no pixels
    // Width and height are read as one 64-bit value: the low half is the width 256 and the high
    // half the height 240. The shift is applied before the OR, so the expected value needs no
    // parentheses.
    EXPECT_EQ(read_le(p, video_output_at + 13, 8), 240ull << 32 | 256);

    // No HuCard: profile 0, latch 0, an empty mapper ROM; no Arcade Card.
    EXPECT_EQ(Bytes(p.begin() + group17_at, p.begin() + group17_at + 10), Bytes(10, 0));
    // Group 17 takes 9 bytes when there is no mapper ROM, and group 18 is a single byte when there
    // is no Arcade Card. With either of them present this sum would no longer hold.
    const std::size_t group19_at = group17_at + 9 + 1;
    // No disc and no table: the CD unit's sections, then a table flag of 0.
    const std::size_t toc_at = group19_at + cd_unit_fixed + transport + cd_audio + cursor + sample_path;
    EXPECT_EQ(p[group19_at], 0);  // no reader
    EXPECT_EQ(p[toc_at], 0);
    // Comparing the whole size catches a field added or dropped in a section that has no probe of
    // its own. With the numbers above, toc_at is 2359401 and the payload 2461008 bytes long.
    EXPECT_EQ(p.size(), toc_at + 1 + psg + adpcm + audio_output + processing);
    // The flag is the last byte counted in audio_output, hence the - 1. The size check above
    // already relies on processing being stored after it.
    EXPECT_EQ(p[toc_at + 1 + psg + adpcm + audio_output - 1], 1);  // processing present
}

// Holds a way to build the machine rather than the machine itself, so the loop that uses it keeps
// one machine alive at a time and builds it under the row's trace name.
struct BootForm {
    const char* name;
    std::function<std::unique_ptr<Machine>()> build;
};

// The list covers a raw payload with and without CD hardware, the base, SF2 and Populous HuCards,
// and two System Card setups, because different groups of the payload are filled in for them. The
// disc path is copied into its lambda, so the returned list does not refer to the caller's string.
std::vector<BootForm> boot_forms(const std::string& disc) {
    return {
        {"raw payload", [] { return test::raw_payload_machine("cpu_mix"); }},
        {"raw payload with a System Card image and a disc",
         [disc] { return test::cd_payload_machine("cd_audio_adpcm", disc, test::filtered_legacy_48000); }},
        {"HuCard base", [] { return test::hucard_machine(test::guest_program("checkpoint_split"), HuCardProfile::base); }},
        {"HuCard sf2", [] { return test::hucard_machine(test::named_banks_rom(), HuCardProfile::sf2); }},
        {"HuCard populous",
         [] { return test::hucard_machine(test::named_banks_rom(hucard_populous_bytes), HuCardProfile::populous); }},
        {"System Card standard", [] { return test::system_card_machine(SystemCardProfile::standard, false); }},
        {"System Card super with an Arcade Card",
         [] { return test::system_card_machine(SystemCardProfile::super, true, test::no_audio); }},
    };
}

// Three checks support one another: encoding twice, comparing the decoded machine field by field,
// and encoding the decoded machine. Equal bytes alone would not reveal a field that the encoder
// leaves out, since it would be left out both times. The field comparison does.
TEST(MachinePayload, EncodeDecodeEncodeGivesTheSameBytesForEveryBootForm) {
    // Declared before the machines so that it is destroyed after them. The disc image that one of
    // them is built from lies in this directory.
    test::ScratchDir dir;
    const std::string disc = test::write_cd_audio_disc(dir.path());
    for (const BootForm& form : boot_forms(disc)) {
        SCOPED_TRACE(form.name);
        auto m = form.build();
        // Running first moves clocks, counters and buffers away from their starting values. A
        // field that the decoder left at its default could otherwise go unnoticed.
        m->run(30000);
        const Bytes first = encode_checkpoint(m->bus, m->cpu);
        // Encoding first brings the devices up to date, so it can change the live machine. The
        // second call must find nothing left to catch up on, or saving would itself alter what the
        // next save contains.
        EXPECT_EQ(encode_checkpoint(m->bus, m->cpu), first);

        // The live bus is passed along with the bytes because the payload does not carry
        // everything: the disc reader is taken from it, and the configuration must match it.
        auto decoded = decode_checkpoint(first, m->bus);
        EXPECT_EQ(decoded->cpu, m->cpu);
        // The backup-RAM change count is the one field the payload has no place for.
        EXPECT_EQ(decoded->bus.cd_control.bram_changes, 0u);
        // Copied across only after the check that it came back as 0, so that the comparison below
        // reports any other difference and not this expected one.
        decoded->bus.cd_control.bram_changes = m->bus.cd_control.bram_changes;
        EXPECT_EQ(test::first_difference(m->bus, decoded->bus, "bus"), "");
        EXPECT_EQ(encode_checkpoint(decoded->bus, decoded->cpu), first);
    }
}

// Valid machines to change one field of, each kept as its payload.
class Bases {
public:
    // The values index machines_ and payloads_, so a new kind needs a larger size in both arrays
    // and a machine built for it in the constructor, where the loops go over the arrays from end
    // to end.
    enum Kind { cd, hucard, sf2, arcade, quiet_cd };

    // Builds the five machines, runs them and stores their payloads once. Tests then take cheap
    // decoded copies instead of booting a machine for each row. The setups differ so that rules
    // about one kind of hardware have a machine on which they can be met.
    Bases() {
        disc_ = test::write_cd_audio_disc(dir_.path());
        machines_[cd] = test::cd_payload_machine("cd_audio_adpcm", disc_, test::filtered_legacy_48000);
        machines_[hucard] = test::hucard_machine(test::guest_program("checkpoint_split"), HuCardProfile::base);
        machines_[sf2] = test::hucard_machine(test::named_banks_rom(), HuCardProfile::sf2);
        machines_[arcade] = test::system_card_machine(SystemCardProfile::super, true);
        machines_[quiet_cd] = test::system_card_machine(SystemCardProfile::standard, false, test::no_audio);
        // The machines must have run before they are saved. Rows that set a clock to ticks - 1, or
        // the generator's clock to 489 ticks before the next frame, need clocks that are well past
        // 0.
        for (auto& m : machines_) m->run(20000);
        for (std::size_t i = 0; i < machines_.size(); ++i) {
            payloads_[i] = encode_checkpoint(machines_[i]->bus, machines_[i]->cpu);
        }
    }

    // This is the shared machine itself, not a copy. A test that changed it would pass the change
    // on to later tests, and the machine would no longer match its stored payload. Use copy() for
    // anything that is to be modified.
    Machine& machine(Kind kind) { return *machines_[kind]; }
    const Bytes& payload(Kind kind) const { return payloads_[kind]; }
    // A decoded copy to change.
    std::unique_ptr<MachineCheckpoint> copy(Kind kind) { return decode_checkpoint(payloads_[kind], machines_[kind]->bus); }

private:
    // Kept as the first member because members are destroyed in reverse order: the machines built
    // from the disc image go before the directory that holds it.
    test::ScratchDir dir_;
    std::string disc_;
    std::array<std::unique_ptr<Machine>, 5> machines_;
    std::array<Bytes, 5> payloads_;
};

// Built on first use and then shared by the tests that run in the same process. A run that selects
// none of those tests does not pay for the five machines.
Bases& bases() {
    static Bases shared;
    return shared;
}

using Change = std::function<void(Bus&, Cpu&)>;

// One row of the validation table. The base must be a machine that satisfies the rules checked
// before the one under test, and expected is the full text from outcome(), prefix included.
struct RuleCase {
    const char* name;
    Bases::Kind base;
    Change change;
    std::string expected;
};

// This and archive() add the same prefixes as outcome(). The three have to be changed together, or
// the comparisons fail although the messages are right.
std::string fault(const char* message) { return std::string("fault: ") + message; }
std::string archive(const char* message) { return std::string("archive: ") + message; }

// Every rule in order, each met by one changed field; a few rows at the edge
// of a bound show that it is admitted.
std::vector<RuleCase> rule_cases() {
    using B = Bases;
    // Messages shared by several rows. Inside this function the strings transport and cd_audio
    // hide the size constants of the same names, so a payload offset cannot be computed with those
    // names here.
    const std::string psg_channel = archive("checkpoint PSG channel exceeds bounds");
    const std::string transport = archive("checkpoint CD transport state exceeds bounds");
    const std::string cd_audio = archive("checkpoint CD audio state exceeds bounds");
    const std::string pcm = archive("checkpoint PCM state exceeds bounds");
    const std::string raster = fault("checkpoint invalid raster phase");
    const std::string latches = fault("checkpoint invalid video latch state");
    const std::string captured_q = archive("checkpoint captured Q state or media configuration is invalid");
    return {
        {"nothing changed", B::cd, [](Bus&, Cpu&) {}, "ok"},
        {"physical memory absent", B::cd, [](Bus& b, Cpu&) { b.memory.reset(); },
         fault("checkpoint missing memory backing")},
        {"VRAM absent", B::cd, [](Bus& b, Cpu&) { b.vdc.vram.clear(); }, fault("checkpoint missing memory backing")},
        {"clock divisor 4", B::cd, [](Bus&, Cpu& c) { c.clock_divisor = 4; }, fault("checkpoint invalid CPU speed")},
        {"sampled IRQ 8", B::cd, [](Bus&, Cpu& c) { c.irq_sampled = 8; }, fault("checkpoint invalid sampled IRQ state")},
        {"IRQ vector FFFC", B::cd, [](Bus&, Cpu& c) { c.irq_vector = 0xFFFC; },
         fault("checkpoint invalid sampled IRQ state")},
        {"bank kind 5", B::cd, [](Bus& b, Cpu&) { b.map_banks(0x33, 0x33, static_cast<BankKind>(5)); },
         fault("checkpoint invalid bank kind")},
        {"System Card profile 3", B::cd,
         [](Bus& b, Cpu&) { test::LayoutEdit(b).system_card() = static_cast<SystemCardProfile>(3); },
         fault("checkpoint invalid memory profile")},
        {"HuCard profile 4", B::cd,
         [](Bus& b, Cpu&) { test::LayoutEdit(b).hucard_profile() = static_cast<HuCardProfile>(4); },
         fault("checkpoint invalid memory profile")},
        {"System Card powered without one", B::cd,
         [](Bus& b, Cpu&) { test::LayoutEdit(b).system_card_powered() = true; },
         fault("checkpoint powered missing System Card")},
        {"HuCard powered without one", B::cd, [](Bus& b, Cpu&) { test::LayoutEdit(b).hucard_powered() = true; },
         fault("checkpoint powered missing HuCard")},
        {"HuCard without a profile", B::cd, [](Bus& b, Cpu&) { test::LayoutEdit(b).hucard_configured() = true; },
         fault("checkpoint incompatible memory profiles")},
        {"HuCard beside a System Card", B::hucard,
         [](Bus& b, Cpu&) { test::LayoutEdit(b).system_card() = SystemCardProfile::standard; },
         fault("checkpoint incompatible memory profiles")},
        {"HuCard size not a whole bank", B::hucard, [](Bus& b, Cpu&) { test::LayoutEdit(b).hucard_rom_bytes() = 8191; },
         fault("Base HuCard requires 8 KiB-aligned ROM data from 8 KiB through 1 MiB")},
        {"HuCard bank map", B::hucard, [](Bus& b, Cpu&) { test::LayoutEdit(b).bank_map()[5] ^= 1; },
         fault("checkpoint invalid HuCard bank aliases")},
        {"SF2 latch 16", B::sf2, [](Bus& b, Cpu&) { test::LayoutEdit(b).mapper_latch() = 16; },
         fault("checkpoint invalid SF2 mapper")},
        {"SF2 mapper ROM short", B::sf2, [](Bus& b, Cpu&) { test::LayoutEdit(b).sf2_rom().pop_back(); },
         fault("checkpoint invalid SF2 mapper")},
        {"SF2 fixed banks", B::sf2, [](Bus& b, Cpu&) { b.memory[0x7FFFF] ^= 1; },
         fault("checkpoint SF2 fixed ROM mismatch")},
        {"SF2 window", B::sf2, [](Bus& b, Cpu&) { b.memory[0x80000] ^= 1; }, fault("checkpoint SF2 window mismatch")},
        {"HuCard size without a HuCard", B::cd, [](Bus& b, Cpu&) { test::LayoutEdit(b).hucard_rom_bytes() = 8192; },
         fault("checkpoint invalid absent HuCard")},
        {"mapper latch without SF2", B::cd, [](Bus& b, Cpu&) { test::LayoutEdit(b).mapper_latch() = 1; },
         fault("checkpoint unexpected mapper ROM")},
        {"mapper ROM on a base HuCard", B::hucard, [](Bus& b, Cpu&) { test::LayoutEdit(b).sf2_rom().assign(16, 0); },
         fault("checkpoint unexpected mapper ROM")},
        {"Arcade Card on a standard System Card", B::arcade,
         [](Bus& b, Cpu&) { test::LayoutEdit(b).system_card() = SystemCardProfile::standard; },
         fault("checkpoint invalid Arcade Card profile")},
        {"Arcade Card RAM absent", B::arcade, [](Bus& b, Cpu&) { b.arcade_card()->card_ram.reset(); },
         fault("checkpoint invalid Arcade Card profile")},
        {"Arcade Card shift 16", B::arcade, [](Bus& b, Cpu&) { b.arcade_card()->shift_amount = 16; },
         fault("checkpoint invalid Arcade Card shifter")},
        {"Arcade Card port base", B::arcade, [](Bus& b, Cpu&) { b.arcade_card()->ports[3].base = 0x1000000; },
         fault("checkpoint invalid Arcade Card port")},
        {"Arcade Card port control", B::arcade, [](Bus& b, Cpu&) { b.arcade_card()->ports[0].control = 128; },
         fault("checkpoint invalid Arcade Card port")},
        {"VDC register 32", B::cd, [](Bus& b, Cpu&) { b.vdc.selected = 32; }, fault("checkpoint invalid VDC state")},
        {"VDC status bit 7", B::cd, [](Bus& b, Cpu&) { b.vdc.status |= 0x80; }, fault("checkpoint invalid VDC state")},
        {"17 sprite rows", B::cd, [](Bus& b, Cpu&) { b.vdc.sprite_row_count = 17; }, fault("checkpoint invalid VDC state")},
        {"VDC delay 25", B::cd, [](Bus& b, Cpu&) { b.vdc.delay = 25; }, fault("checkpoint invalid VDC pending access")},
        {"VDC delay -1", B::cd, [](Bus& b, Cpu&) { b.vdc.delay = -1; }, fault("checkpoint invalid VDC pending access")},
        {"VDC slot phase 3", B::cd, [](Bus& b, Cpu&) { b.vdc.phase = 3; }, fault("checkpoint invalid VDC pending access")},
        {"SATB DMA 1025 dots", B::cd, [](Bus& b, Cpu&) { b.vdc.satb_pending = 1025; },
         fault("checkpoint invalid VDC pending access")},
        {"VRAM DMA 262145 dots", B::cd, [](Bus& b, Cpu&) { b.vdc.vram_dma_pending = 262145; },
         fault("checkpoint invalid VDC pending access")},
        {"VRAM DMA 262144 dots", B::cd, [](Bus& b, Cpu&) { b.vdc.vram_dma_pending = 262144; }, "ok"},
        {"busy without an access", B::cd, [](Bus& b, Cpu&) { b.vdc.status |= 0x40; },
         fault("checkpoint inconsistent VDC busy latch")},
        {"an access without busy", B::cd, [](Bus& b, Cpu&) { b.vdc.pending_read = true; },
         fault("checkpoint inconsistent VDC busy latch")},
        {"fetch origin 1365", B::cd, [](Bus& b, Cpu&) { b.vdc.sync_start = 1365; },
         fault("checkpoint invalid VDC fetch clocks")},
        {"fetch start 1396", B::cd, [](Bus& b, Cpu&) { b.vdc.fetch_start = 1396; }, "ok"},
        {"fetch start 1397", B::cd, [](Bus& b, Cpu&) { b.vdc.fetch_start = 1397; },
         fault("checkpoint invalid VDC fetch clocks")},
        {"fetch start -201", B::cd, [](Bus& b, Cpu&) { b.vdc.fetch_start = -201; },
         fault("checkpoint invalid VDC fetch clocks")},
        {"fetch end 1366", B::cd, [](Bus& b, Cpu&) { b.vdc.fetch_end = 1366; },
         fault("checkpoint invalid VDC fetch clocks")},
        {"sprite 64 in an unused row", B::cd, [](Bus& b, Cpu&) { b.vdc.sprite_rows[15].sprite = 64; },
         fault("checkpoint invalid sprite row")},
        {"sprite palette base 8", B::cd, [](Bus& b, Cpu&) { b.vdc.sprite_rows[0].palette_base = 8; },
         fault("checkpoint invalid sprite row")},
        {"sprite x -33", B::cd, [](Bus& b, Cpu&) { b.vdc.sprite_rows[0].screen_x = -33; },
         fault("checkpoint invalid sprite row")},
        {"line tick 1365", B::cd, [](Bus& b, Cpu&) { b.vdc.hclock = 1365; }, raster},
        {"raster event kind 5", B::cd, [](Bus& b, Cpu&) { b.vdc.line_event = 5; }, raster},
        {"dot divider 5", B::cd, [](Bus& b, Cpu&) { b.vdc.divider = 5; }, raster},
        {"264 lines", B::cd, [](Bus& b, Cpu&) { b.vdc.total_lines = 264; }, raster},
        {"line past the frame", B::cd, [](Bus& b, Cpu&) { b.vdc.line = b.vdc.total_lines; }, raster},
        {"dot 684", B::cd, [](Bus& b, Cpu&) { b.vdc.dot = 684; }, raster},
        {"output line past the frame", B::cd, [](Bus& b, Cpu&) { b.vdc.frame_line = 263; }, raster},
        {"raster line 1025 and the row it draws", B::cd,
         [](Bus& b, Cpu&) {
             // The raster line and the output row move together. The line is then made inactive,
             // because an active line whose row lies below the back frame is refused by the latch
             // rule, as a later row shows. Only with no line being drawn may the row run on like
             // this.
             b.vdc.raster_line = b.vdc.video_output.row = 1025;
             b.vdc.video_output.line_active = false;
         },
         "ok"},
        {"horizontal countdown 0", B::cd, [](Bus& b, Cpu&) { b.vdc.h_countdown = 0; },
         fault("checkpoint invalid raster countdown")},
        {"vertical countdown 513", B::cd, [](Bus& b, Cpu&) { b.vdc.v_countdown = 513; },
         fault("checkpoint invalid raster countdown")},
        {"event countdown 2049", B::cd, [](Bus& b, Cpu&) { b.vdc.event_countdown = 2049; },
         fault("checkpoint invalid raster countdown")},
        {"raster without the controller", B::cd, [](Bus& b, Cpu&) { b.vdc.enabled = false; },
         fault("checkpoint CPU/raster clock mismatch")},
        {"raster clock behind", B::cd, [](Bus& b, Cpu&) { --b.vdc.master_ticks; },
         fault("checkpoint CPU/raster clock mismatch")},
        {"display width 12 dots", B::cd, [](Bus& b, Cpu&) { b.vdc.h_phase_dots[1] = 12; },
         fault("checkpoint invalid horizontal timing")},
        {"vertical sync 33 lines", B::cd, [](Bus& b, Cpu&) { b.vdc.v_phase_lines[3] = 33; },
         fault("checkpoint invalid vertical timing")},
        {"video output without a palette", B::cd, [](Bus& b, Cpu&) { b.vce.enabled = false; },
         fault("checkpoint incomplete video profile")},
        {"video output without a raster", B::cd, [](Bus& b, Cpu&) { b.vdc.raster_enabled = false; },
         fault("checkpoint incomplete video profile")},
        {"front frame 1025 wide", B::cd,
         [](Bus& b, Cpu&) {
             VideoFrame& f = b.vdc.video_output.front;
             // The pixel data is sized to match, 1025 x 1 x 3 bytes, so that the width is the only
             // thing wrong. Otherwise the refusal could come from the length of the data, which
             // has the same message.
             f.width = 1025;
             f.height = 1;
             f.rgb.assign(1025 * 3, 0);
         },
         fault("checkpoint invalid video frame geometry")},
        {"back frame one pixel short", B::cd, [](Bus& b, Cpu&) { b.vdc.video_output.back.rgb.resize(3 * 256 * 240 - 3); },
         fault("checkpoint invalid video frame geometry")},
        {"line dot past the line", B::cd,
         [](Bus& b, Cpu&) { b.vdc.video_output.column = b.vdc.video_output.line_width + 1; }, latches},
        {"frame completed in the future", B::cd,
         [](Bus& b, Cpu& c) { b.vdc.video_output.completed_ticks = c.ticks + 1; }, latches},
        {"visible line below the frame", B::cd,
         [](Bus& b, Cpu&) {
             // The row equals the height, the first value past the last line. The line has to be
             // active for this to count, since the same kind of row is admitted while no line is
             // being drawn.
             b.vdc.video_output.line_active = true;
             b.vdc.video_output.row = b.vdc.video_output.back.height;
         },
         latches},
        {"Y latch clock -2", B::cd, [](Bus& b, Cpu&) { b.vdc.video_output.y_latch_tick = -2; }, latches},
        {"line colour 512", B::cd, [](Bus& b, Cpu&) { b.vdc.video_output.line_indices[1023] = 512; }, latches},
        {"palette address 512", B::cd, [](Bus& b, Cpu&) { b.vce.address = 512; }, fault("checkpoint invalid VCE state")},
        {"colour 512", B::cd, [](Bus& b, Cpu&) { b.vce.palette[7] = 512; }, fault("checkpoint invalid VCE state")},
        {"joypad port 6", B::cd, [](Bus& b, Cpu&) { b.joypad.selected = 6; },
         fault("checkpoint invalid joypad selected port")},
        {"three-button pad", B::cd, [](Bus& b, Cpu&) { b.joypad.pads[4].buttons = 3; },
         fault("checkpoint invalid joypad state")},
        {"button mask 4096", B::cd, [](Bus& b, Cpu&) { b.joypad.pads[0].pressed = 4096; },
         fault("checkpoint invalid joypad state")},
        {"interrupt mask 8", B::cd, [](Bus& b, Cpu&) { b.interrupts.mask = 8; }, fault("checkpoint invalid interrupt state")},
        {"timer counter 128", B::cd, [](Bus& b, Cpu&) { b.interrupts.timer_counter = 128; },
         fault("checkpoint invalid interrupt state")},
        {"timer remainder 3073", B::cd, [](Bus& b, Cpu&) { b.interrupts.timer_phase = 3073; },
         fault("checkpoint invalid interrupt state")},
        {"timer clock ahead", B::cd, [](Bus& b, Cpu&) { ++b.interrupts.clock; }, fault("checkpoint CPU/timer clock mismatch")},
        {"running timer due now", B::cd,
         [](Bus& b, Cpu&) {
             // A deadline must lie after the clock. Equal to it, the timer would already be due,
             // and a saved machine has been brought up to date and holds no event that is due.
             b.interrupts.timer_enabled = true;
             b.interrupts.timer_deadline = b.interrupts.clock;
         },
         fault("checkpoint invalid timer deadline")},
        {"running timer a full period away", B::cd,
         [](Bus& b, Cpu&) {
             // The timer is switched on together with its deadline, because a stopped timer with a
             // deadline breaks another rule. 3072 ticks ahead is the furthest that is admitted.
             b.interrupts.timer_enabled = true;
             b.interrupts.timer_deadline = b.interrupts.clock + 3072;
         },
         "ok"},
        {"running timer beyond a period", B::cd,
         [](Bus& b, Cpu&) {
             b.interrupts.timer_enabled = true;
             // One tick further than the row above, so the two rows together pin the limit exactly
             // at 3072.
             b.interrupts.timer_deadline = b.interrupts.clock + 3073;
         },
         fault("checkpoint invalid timer deadline")},
        {"stopped timer with a deadline", B::cd, [](Bus& b, Cpu&) { b.interrupts.timer_deadline = 1; },
         fault("checkpoint stopped timer has deadline")},
        {"audio clock behind", B::cd, [](Bus& b, Cpu&) { --b.audio_output.clock; }, fault("checkpoint CPU/PCM clock mismatch")},
        {"ADPCM clock behind", B::cd, [](Bus& b, Cpu&) { --b.adpcm.master_ticks; },
         fault("checkpoint CPU/ADPCM clock mismatch")},
        {"CD clock behind", B::cd, [](Bus& b, Cpu&) { --b.cd_control.scsi.master_ticks; },
         fault("checkpoint CPU/CD clock mismatch")},
        {"CD sample clock ahead", B::cd, [](Bus& b, Cpu& c) { b.cd_control.audio.cdda_clock = c.ticks + 1; },
         fault("checkpoint CD sample clock exceeds CPU clock")},
        {"CD sample clock behind", B::cd, [](Bus& b, Cpu& c) { b.cd_control.audio.cdda_clock = c.ticks - 1; },
         fault("checkpoint CPU/CD source sample clock mismatch")},
        // Without the output the CD unit still counts the samples, CD audio
        // attached or not.
        {"CD sample clock behind with CD audio detached", B::quiet_cd,
         [](Bus& b, Cpu& c) {
             // The rule compares the sample clock with the processor's, so one tick behind is
             // enough to break it.
             b.cd_control.audio_enabled = false;
             b.cd_control.audio.cdda_clock = c.ticks - 1;
         },
         fault("checkpoint CPU/CD source sample clock mismatch")},
        // The sound and CD rules.
        {"PSG clock phase 6", B::cd, [](Bus& b, Cpu&) { b.psg.phase = 6; }, archive("checkpoint PSG state exceeds bounds")},
        {"PSG channel 8 selected", B::cd, [](Bus& b, Cpu&) { b.psg.select = 8; },
         archive("checkpoint PSG state exceeds bounds")},
        {"PSG frequency 4096", B::cd, [](Bus& b, Cpu&) { b.psg.channels[5].frequency = 4096; }, psg_channel},
        {"PSG DDA data 32", B::cd, [](Bus& b, Cpu&) { b.psg.channels[2].wave_data = 32; }, psg_channel},
        {"PSG noise register 19 bits", B::cd, [](Bus& b, Cpu&) { b.psg.channels[4].noise_lfsr = 0x40000; }, psg_channel},
        {"PSG period counter past the LFO's longest", B::cd,
         [](Bus& b, Cpu&) { b.psg.channels[1].frequency_counter = 0x100001; }, psg_channel},
        {"PSG noise counter 1985", B::cd, [](Bus& b, Cpu&) { b.psg.channels[4].noise_counter = 1985; }, psg_channel},
        {"PSG wave sample 32", B::cd, [](Bus& b, Cpu&) { b.psg.channels[3].wave[31] = 32; },
         archive("checkpoint PSG waveform exceeds bounds")},
        {"ADPCM output 4096", B::cd, [](Bus& b, Cpu&) { b.adpcm.value = 4096; },
         archive("checkpoint ADPCM state exceeds bounds")},
        {"ADPCM step index 49", B::cd, [](Bus& b, Cpu&) { b.adpcm.step_index = 49; },
         archive("checkpoint ADPCM state exceeds bounds")},
        {"ADPCM length 18 bits", B::cd, [](Bus& b, Cpu&) { b.adpcm.length = 0x20000; },
         archive("checkpoint ADPCM state exceeds bounds")},
        {"ADPCM sample phase past the longest period", B::cd, [](Bus& b, Cpu&) { b.adpcm.sample_phase = 701640396; },
         archive("checkpoint ADPCM state exceeds bounds")},
        {"ADPCM read due now", B::cd, [](Bus& b, Cpu&) { b.adpcm.read_deadline = b.adpcm.master_ticks; },
         archive("checkpoint ADPCM event is not in the future")},
        {"ADPCM write 19 ticks ahead", B::cd, [](Bus& b, Cpu&) { b.adpcm.write_deadline = b.adpcm.master_ticks + 19; },
         "ok"},
        {"ADPCM write 20 ticks ahead", B::cd, [](Bus& b, Cpu&) { b.adpcm.write_deadline = b.adpcm.master_ticks + 20; },
         archive("checkpoint ADPCM event is too far in the future")},
        {"subchannel missing without samples", B::cd, [](Bus& b, Cpu&) { b.cd_control.subchannel.missing = 1; }, captured_q},
        {"subchannel samples under the synthesized profile", B::cd,
         [](Bus& b, Cpu&) {
             // The two counts agree with each other, unlike in the row before, where a block was
             // counted as missing without any sample. What remains wrong is that the synthesized
             // profile has sampled anything at all.
             b.cd_control.subchannel.samples = 1;
             b.cd_control.subchannel.missing = 1;
             b.cd_control.subchannel.sampled_lba = 20;
         },
         captured_q},
        {"captured Q without subchannel media", B::cd,
         [](Bus& b, Cpu&) { b.cd_control.subchannel_profile = CdSubchannelProfile::captured_q; }, captured_q},
        {"an invalid Q block not cleared", B::cd, [](Bus& b, Cpu&) { b.cd_control.subchannel.position[3] = 1; }, captured_q},
        {"transport phase 5", B::cd, [](Bus& b, Cpu&) { b.cd_control.scsi.phase = 5; }, transport},
        {"transport event 8", B::cd,
         [](Bus& b, Cpu&) {
             // The event gets a deadline one tick ahead so that the pair is consistent. Only the
             // event number is then out of range, and the refusal does not depend on the rule that
             // events and deadlines go together.
             b.cd_control.scsi.event = 8;
             b.cd_control.scsi.deadline = b.cd_control.scsi.master_ticks + 1;
         },
         transport},
        {"unknown command 17 bytes", B::cd, [](Bus& b, Cpu&) { b.cd_control.unknown_command_size = 17; }, transport},
        {"response index past its length", B::cd,
         [](Bus& b, Cpu&) { b.cd_control.scsi.response_index = b.cd_control.scsi.response_length + 1; }, transport},
        {"257 sectors to load", B::cd, [](Bus& b, Cpu&) { b.cd_control.scsi.load_remaining = 257; }, transport},
        {"sense key 16", B::cd, [](Bus& b, Cpu&) { b.cd_control.pending_sense.key = 16; }, transport},
        {"CD interrupt enable bit 7", B::cd, [](Bus& b, Cpu&) { b.cd_control.irq_enable = 0x80; }, transport},
        {"unknown-command policy 3", B::cd,
         [](Bus& b, Cpu&) { b.cd_control.unknown_policy = static_cast<CdUnknownCommandPolicy>(3); }, transport},
        {"origin fetch mask 128", B::cd, [](Bus& b, Cpu&) { b.cd_control.unknown_origin.fetch_mask = 128; }, transport},
        {"transport event without a deadline", B::cd,
         [](Bus& b, Cpu&) {
             // A valid event with deadline 0, which stands for no deadline. The transport would
             // wait for an event that has no time to happen.
             b.cd_control.scsi.event = Scsi::data_req;
             b.cd_control.scsi.deadline = 0;
         },
         archive("checkpoint CD event/deadline mismatch")},
        {"sector load with none left", B::cd,
         [](Bus& b, Cpu&) {
             // The opposite mismatch: a load is scheduled while no sectors remain to be loaded.
             // The deadline is in the future, so the rule about events that are already due is not
             // the one broken.
             b.cd_control.scsi.load_remaining = 0;
             b.cd_control.scsi.load_deadline = b.cd_control.scsi.master_ticks + 1;
         },
         archive("checkpoint CD load/deadline mismatch")},
        {"automatic ACK due now", B::cd,
         [](Bus& b, Cpu&) { b.cd_control.scsi.auto_ack_deadline = b.cd_control.scsi.master_ticks; },
         archive("checkpoint CD event is not in the future")},
        {"CD audio state 4", B::cd, [](Bus& b, Cpu&) { b.cd_control.audio.state = 4; }, cd_audio},
        {"CD audio sector fraction 75", B::cd, [](Bus& b, Cpu&) { b.cd_control.audio.sector_fraction = 75; }, cd_audio},
        {"CD sample accumulator 44100", B::cd, [](Bus& b, Cpu&) { b.cd_control.audio.cdda_phase = 44100; }, cd_audio},
        {"CD sample latched in the future", B::cd,
         [](Bus& b, Cpu&) { b.cd_control.audio.latch_tick = b.cd_control.audio.cdda_clock + 1; }, cd_audio},
        {"next CD sample now", B::cd,
         [](Bus& b, Cpu&) { b.cd_control.audio.cdda_next_tick = b.cd_control.audio.cdda_clock; }, cd_audio},
        {"next CD sample a tick late", B::cd, [](Bus& b, Cpu&) { ++b.cd_control.audio.cdda_next_tick; }, cd_audio},
        {"last CD sample one index on", B::cd, [](Bus& b, Cpu&) { ++b.cd_control.audio.cdda_index; }, cd_audio},
        {"last CD sample a tick early", B::cd, [](Bus& b, Cpu&) { --b.cd_control.audio.cdda_tick; }, cd_audio},
        {"fade starting in the future", B::cd,
         [](Bus& b, Cpu&) {
             b.cd_control.audio.fader = 0x08;
             // One tick past the transport's clock. A fade is measured from its start, so a start
             // that has not been reached yet would give a negative elapsed time.
             b.cd_control.audio.fade_start = b.cd_control.scsi.master_ticks + 1;
         },
         cd_audio},
        {"CD audio seek due now", B::cd,
         [](Bus& b, Cpu&) {
             b.cd_control.audio.seek_deadline = b.cd_control.scsi.master_ticks;
             // The combined deadline follows the seek deadline, so the two still agree and the row
             // breaks the rule that the event must lie in the future, not the one that the
             // deadlines must match.
             b.cd_control.audio.deadline = b.cd_control.audio.seek_deadline;
         },
         archive("checkpoint CD audio event is not in the future")},
        {"CD audio deadline not the earliest", B::cd,
         [](Bus& b, Cpu&) {
             CdAudio& a = b.cd_control.audio;
             // The seek is 10 ticks ahead and the playback event 5, while 0 means that no sector
             // event is pending. The combined deadline has to be the earliest pending one, +5, but
             // is set to +10, so the playback event would be handled late.
             a.seek_deadline = b.cd_control.scsi.master_ticks + 10;
             a.playback_deadline = b.cd_control.scsi.master_ticks + 5;
             a.sector_deadline = 0;
             a.deadline = a.seek_deadline;
         },
         archive("checkpoint CD audio deadlines disagree")},
        {"cursor frame 588", B::cd, [](Bus& b, Cpu&) { b.cd_control.audio.cursor.frame = 588; },
         archive("checkpoint CD audio cursor exceeds bounds")},
        {"cursor started and finished", B::cd,
         [](Bus& b, Cpu&) { b.cd_control.audio.cursor.positioned = b.cd_control.audio.cursor.ended = true; },
         archive("checkpoint CD audio cursor exceeds bounds")},
        {"a table without tracks", B::cd, [](Bus& b, Cpu&) { b.cd_control.toc->track_count = 0; },
         fault("TOC count/leadout exceeds the supported CD/BCD range")},
        {"a table the reader does not have", B::cd, [](Bus& b, Cpu&) { --b.cd_control.toc->leadout_lba; },
         archive("checkpoint CD provider/TOC mismatch")},
        {"a reader without a table", B::cd, [](Bus& b, Cpu&) { b.cd_control.toc.reset(); },
         archive("checkpoint CD provider/TOC mismatch")},
        {"ring head 8192", B::cd, [](Bus& b, Cpu&) { b.audio_output.head = 8192; }, pcm},
        {"ring count past the frames made", B::cd,
         [](Bus& b, Cpu&) { b.audio_output.pending_pcm_frames = b.audio_output.frames + 1; }, pcm},
        {"peak 0x8001", B::cd, [](Bus& b, Cpu&) { b.audio_output.peak = 0x8001; }, pcm},
        {"CD audio without its sector cache", B::quiet_cd, [](Bus& b, Cpu&) { b.audio_output.processing.reset(); },
         pcm},
        {"output without processing", B::cd, [](Bus& b, Cpu&) { b.audio_output.processing.reset(); }, pcm},
        {"output frame due now", B::cd, [](Bus& b, Cpu&) { b.audio_output.next_frame_tick = b.audio_output.clock; }, pcm},
        {"output frame a period ahead of the output and its generator", B::cd,
         [](Bus& b, Cpu&) {
             // The generator's clock may lie at most 488 ticks before the next frame. With the
             // frame set to 488 ticks after the output's clock, moving the generator to that same
             // clock puts it exactly on the limit, so both bounds are met at their edge.
             b.psg.clock = b.audio_output.clock;
             b.audio_output.next_frame_tick = b.audio_output.clock + 488;
         },
         "ok"},
        {"output frame more than a period ahead", B::cd,
         [](Bus& b, Cpu&) { b.audio_output.next_frame_tick = b.audio_output.clock + 489; }, pcm},
        {"raw output at 48000 Hz", B::cd, [](Bus& b, Cpu&) { b.audio_output.processing->profile = AudioProfile::raw; },
         fault("unsupported audio profile or output rate")},
        {"timing 2", B::cd, [](Bus& b, Cpu&) { b.audio_output.processing->timing = static_cast<AudioTiming>(2); },
         archive("unsupported checkpoint audio timing")},
        {"PSG filter beyond 1e9", B::cd,
         [](Bus& b, Cpu&) { b.audio_output.processing->psg_filter.previous_output[1] = 2e9f; },
         archive("invalid checkpoint PSG filter state")},
        {"PSG filter not a number", B::cd,
         [](Bus& b, Cpu&) {
             // A NaN compares false with any number, so a check of the form value > 1e9 would let
             // it through. It needs a row of its own beside the one for a value that is merely too
             // large.
             b.audio_output.processing->psg_filter.previous_input[0] = std::numeric_limits<float>::quiet_NaN();
         },
         archive("invalid checkpoint PSG filter state")},
        {"ADPCM gain 1.5", B::cd, [](Bus& b, Cpu&) { b.audio_output.processing->adpcm_filter.smoothed_gain = 1.5f; },
         archive("invalid checkpoint ADPCM filter state")},
        {"resampler phase 147", B::cd, [](Bus& b, Cpu&) { b.audio_output.processing->resampler.phase = 147; },
         archive("checkpoint resampler phase exceeds bounds")},
        {"latency 0 at 48000 Hz", B::cd,
         [](Bus& b, Cpu&) { b.audio_output.processing->latency_source_frames = 0; },
         archive("checkpoint audio processing state exceeds bounds")},
        {"FIR output count", B::cd, [](Bus& b, Cpu&) { ++b.audio_output.processing->resampler.output_frames; },
         archive("checkpoint FIR resampler counters disagree")},
        {"147 frames in, 160 out, phase 0, history at 19", B::cd,
         [](Bus& b, Cpu&) {
             auto& p = *b.audio_output.processing;
             // The filtered path counts its source frames in two places and they must agree. Going
             // from 44100 to 48000 Hz turns 147 frames into 160, as 48000 / 44100 = 160 / 147, and
             // after that many the phase is back at 0.
             p.resampler.input_frames = p.source_frames = 147;
             p.resampler.output_frames = b.audio_output.frames = 160;
             p.resampler.phase = 0;
             // 147 - 128 = 19: the position that is left after whole turns of the history buffer.
             // It is tied to the input count, so another count needs another index here.
             p.resampler.write_index = 19;
             // The number of nonzero source frames cannot be larger than the number of source
             // frames, which was just lowered to 147. The base machine's own count may be higher.
             p.raw_mixed_nonzero = std::min<std::uint64_t>(p.raw_mixed_nonzero, 147);
             // These counters refer to output frames, now set to 160. Leaving the values from the
             // longer run could claim more frames pending or dropped than were ever made.
             b.audio_output.pending_pcm_frames = b.audio_output.discarded_frames = 0;
             b.audio_output.mixed_nonzero = 0;
         },
         "ok"},
        {"filtered source frames", B::cd, [](Bus& b, Cpu&) { ++b.audio_output.processing->source_frames; },
         archive("checkpoint filtered output counters disagree")},
        {"legacy cursor frame 588", B::cd, [](Bus& b, Cpu&) { b.audio_output.processing->cursor.frame = 588; },
         archive("checkpoint CD audio cursor exceeds bounds")},
        // A cursor that has not seen the drive's last command would see it
        // at the next save, which would then differ from the loaded file.
        {"CD audio cursor a command behind", B::cd, [](Bus& b, Cpu&) { ++b.cd_control.audio.cursor.seen_commands; },
         archive("checkpoint CD audio cursor disagrees with the drive")},
        {"legacy cursor a sector behind", B::cd,
         [](Bus& b, Cpu&) { ++b.audio_output.processing->cursor.seen_sectors_played; },
         archive("checkpoint CD audio cursor disagrees with the drive")},
        {"passthrough resampler phase", B::hucard, [](Bus& b, Cpu&) { b.audio_output.processing->resampler.phase = 1; },
         archive("checkpoint passthrough resampler counters disagree")},
        {"raw output latency 31", B::hucard,
         [](Bus& b, Cpu&) { b.audio_output.processing->latency_source_frames = 31; },
         archive("checkpoint audio processing state exceeds bounds")},
        {"sound generator ahead of the processor", B::cd, [](Bus& b, Cpu& c) { b.psg.clock = c.ticks + 1; },
         archive("checkpoint CPU/PSG clock mismatch")},
        {"sound generator behind the last frame", B::cd,
         [](Bus& b, Cpu&) { b.psg.clock = b.audio_output.next_frame_tick - 489; },
         archive("checkpoint CPU/PSG clock mismatch")},
        {"sound generator a frame period before the next frame", B::cd,
         [](Bus& b, Cpu&) { b.psg.clock = b.audio_output.next_frame_tick - 488; }, "ok"},
    };
}

// Calls the validator directly on a machine changed in memory, without going through bytes. Some
// of these states could not be reached by decoding, since the decoder has checks and messages of
// its own. Comparing the full message also shows that the intended rule, and not an earlier one,
// refused the machine.
TEST(MachinePayload, EachValidationRuleRefusesItsField) {
    for (const RuleCase& c : rule_cases()) {
        SCOPED_TRACE(c.name);
        // A new copy for each row, so a change made by one row cannot affect the next and rows can
        // be added or reordered freely.
        auto m = bases().copy(c.base);
        c.change(m->bus, m->cpu);
        EXPECT_EQ(outcome([&] { checkpoint::validate(m->bus, m->cpu); }), c.expected);
    }
}

// Offsets in the payload of a CD machine that has not run (its front frame
// still empty), by hand from the layout tables: group 19 after the core
// groups, then its sections A to I.
struct CdLayout {
    // Steps back from group 17 over the last two terms of groups_8_to_16, to 2354761 - 139 =
    // 2354622.
    static constexpr std::size_t system_card_at = group17_at - 135 - 4;
    static constexpr std::size_t group19_at = group17_at + 9 + 1;
    // Three single bytes follow one another here: the unknown-command policy, the timing profile
    // and the subchannel profile. The patches address the second and third as policy_at + 1 and +
    // 2.
    static constexpr std::size_t policy_at = group19_at + 93;
    // The first byte of the cursor section says whether the cursor is bound to the disc reader.
    // The offset does not depend on a disc being present, because the table of contents, which
    // varies in size, comes later.
    static constexpr std::size_t cursor_at = group19_at + cd_unit_fixed + transport + cd_audio;
    static constexpr std::size_t toc_at = cursor_at + cursor + sample_path;
    static constexpr std::size_t digest_length_at = toc_at + 1 + 4 + 4;
    // After the digest's 4-byte length come its 64 characters and 99 track entries of 5 bytes,
    // then the PSG and ADPCM sections. A present table thus adds 4 + 4 + 4 + 64 + 495 = 571 bytes
    // to the payload of a machine without one.
    static constexpr std::size_t output_at = digest_length_at + 4 + 64 + 99 * 5 + psg + adpcm;
    static constexpr std::size_t ring_head_at = output_at + 69 + 32768;
    // The byte at this offset is the processing flag, and the presentation profile is the one
    // after it. The ring head and the ring count are the first two 4-byte fields of the 20 bytes
    // skipped here.
    static constexpr std::size_t processing_at = ring_head_at + 8 + 8 + 4;
    static constexpr std::size_t psg_filter_at = processing_at + 1 + 12 + 24 + 8;
};

// One damaged payload. The change gets a copy of valid bytes and may also alter their length,
// which the size and truncation rows use.
struct Patch {
    const char* name;
    std::function<void(Bytes&)> change;
    std::string expected;
};

// Works on bytes rather than on a machine, to reach the checks that the decoder makes while it
// reads. Several faults here have a counterpart in the validation table with another message, so
// the expected text also shows which of the two stages refused the payload.
TEST(MachinePayload, DecoderRefusesMalformedBytes) {
    test::ScratchDir dir;
    auto m = test::cd_payload_machine("cd_audio_adpcm", test::write_cd_audio_disc(dir.path()),
                                      test::filtered_legacy_48000);
    // Encoded without running the machine, because the offsets in CdLayout assume an empty front
    // frame.
    const Bytes good = encode_checkpoint(m->bus, m->cpu);
    // Confirms the hand-made offsets before any of them is used. The total, 2461579 bytes, is the
    // 2461008 of a machine without a disc plus 571 for the table. If the layout has changed, the
    // test stops here, rather than reporting confusing results from patches that hit the wrong
    // field.
    ASSERT_EQ(good.size(), CdLayout::psg_filter_at + 16 + 16 + 8 + 16 + 256 + 1 + 2352 + 4 + 1 + 1 + 40);
    using L = CdLayout;
    // Limits are tried at the first refused value. At exactly 64 MiB the size is accepted and the
    // zeros fail as a header; one byte more fails on size. The frame limit is 1024 x 512 x 3 =
    // 1572864 bytes. The ring head is an index, so 8192 is already too large, while the count may
    // be 8192 and fails at 8193. The pattern 0x7FC00000 is a NaN in single precision.
    const Patch patches[] = {
        {"nothing", [](Bytes&) {}, "ok"},
        {"one byte over 64 MiB", [](Bytes& b) { b.assign(67108865, 0); }, fault("checkpoint exceeds 64 MiB limit")},
        {"exactly 64 MiB", [](Bytes& b) { b.assign(67108864, 0); }, fault("unsupported checkpoint core schema")},
        {"11 bytes", [](Bytes& b) { b.resize(11); }, fault("truncated checkpoint")},
        {"magic", [](Bytes& b) { b[6] = 'F'; }, fault("unsupported checkpoint core schema")},
        {"schema 2", [](Bytes& b) { b[8] = 2; }, fault("unsupported checkpoint core schema")},
        {"a byte after the payload", [](Bytes& b) { b.push_back(0); }, fault("checkpoint has trailing bytes")},
        {"bank kind 5", [](Bytes& b) { b[bank_kinds_at + 4 * 0x40] = 5; }, fault("checkpoint invalid profile enumeration")},
        {"System Card profile 3", [](Bytes& b) { b[L::system_card_at] = 3; },
         fault("checkpoint invalid profile enumeration")},
        {"HuCard profile 4", [](Bytes& b) { b[group17_at] = 4; }, fault("checkpoint invalid profile enumeration")},
        {"a boolean 2", [](Bytes& b) { b[vdc_at] = 2; }, fault("invalid checkpoint boolean")},
        {"back frame longer than its limit", [](Bytes& b) { write_le(b, video_output_at + 21, 1572865, 4); },
         fault("checkpoint vector exceeds bounds")},
        {"clock divisor 4", [](Bytes& b) { b[cpu_at + 88] = 4; }, fault("checkpoint invalid CPU speed")},
        {"immediate VRAM access", [](Bytes& b) { b[vram_at + 65536 + 4] = 0; },
         fault("checkpoint device configuration mismatch")},
        {"no disc reader", [](Bytes& b) { b[L::group19_at] = 0; }, fault("checkpoint CD provider configuration mismatch")},
        {"unknown-command policy 3", [](Bytes& b) { b[L::policy_at] = 3; },
         fault("invalid checkpoint CD unknown-command policy")},
        {"timing profile 2", [](Bytes& b) { b[L::policy_at + 1] = 2; }, fault("invalid checkpoint CD timing profile")},
        {"subchannel profile 2", [](Bytes& b) { b[L::policy_at + 2] = 2; },
         fault("invalid checkpoint CD subchannel profile")},
        {"table digest of 65 characters", [](Bytes& b) { b[L::digest_length_at] = 65; },
         fault("checkpoint string exceeds bounds")},
        {"ring head 8192", [](Bytes& b) { write_le(b, L::ring_head_at, 8192, 4); }, fault("checkpoint PCM ring exceeds bounds")},
        {"ring count 8193", [](Bytes& b) { write_le(b, L::ring_head_at + 4, 8193, 4); },
         fault("checkpoint PCM ring exceeds bounds")},
        {"presentation profile 2", [](Bytes& b) { b[L::processing_at + 1] = 2; },
         fault("unsupported checkpoint audio presentation profile")},
        {"raw output at 48000 Hz", [](Bytes& b) { b[L::processing_at + 1] = 0; },
         fault("unsupported checkpoint audio presentation profile")},
        {"a filter value not a number", [](Bytes& b) { write_le(b, L::psg_filter_at, 0x7FC00000, 4); },
         fault("checkpoint contains nonfinite floating state")},
    };
    for (const Patch& patch : patches) {
        SCOPED_TRACE(patch.name);
        // The patch works on a copy, so the valid payload stays intact for the rows that follow.
        Bytes bytes = good;
        patch.change(bytes);
        EXPECT_EQ(outcome([&] { decode_checkpoint(bytes, m->bus); }), patch.expected);
    }

    // A cursor bound to a reader the decoding machine does not have.
    auto discless = test::cd_payload_machine("cd_audio_adpcm", "", test::filtered_legacy_48000);
    // This machine has no disc, hence no reader and an unbound cursor. Setting the flag claims a
    // binding that the decoder has nothing to connect to, and it must refuse that rather than
    // leave the cursor unbound.
    Bytes bound = encode_checkpoint(discless->bus, discless->cpu);
    // Makes sure that the byte about to be changed is a flag that is clear. If it were already 1,
    // the refusal below would prove nothing about the change.
    ASSERT_EQ(bound[L::cursor_at], 0);
    bound[L::cursor_at] = 1;
    EXPECT_EQ(outcome([&] { decode_checkpoint(bound, discless->bus); }),
              fault("invalid checkpoint CD audio source binding"));
}

// The opposite of RuleCase: the payload stays valid and the live machine is changed, so the
// refusal comes from comparing the two.
struct MismatchCase {
    const char* name;
    Bases::Kind base;
    std::function<void(Bus&)> change;
    std::string expected;
};

// A checkpoint may replace what a machine computes, but not what it is built from. The rows change
// one piece of hardware, one setting or one ROM byte of the live machine and expect a refusal. The
// two rows that expect ok show that ordinary state may differ.
TEST(MachinePayload, DecodedMachineMustShareTheLiveConfiguration) {
    using B = Bases;
    const std::string memory = fault("checkpoint memory configuration mismatch");
    const std::string device = fault("checkpoint device configuration mismatch");
    const std::string input = fault("checkpoint input configuration mismatch");
    const std::string audio = fault("checkpoint audio/CD configuration mismatch");
    const MismatchCase cases[] = {
        {"the same machine", B::cd, [](Bus&) {}, "ok"},
        {"other RAM, counters and pressed buttons", B::cd,
         [](Bus& b) {
             // Bank 0xF8, since 0x1F0010 / 0x2000 = 0xF8, which is RAM. Changing a byte in a ROM
             // area instead is refused, as the rows about other images show.
             b.memory[0x1F0010] ^= 0xFF;
             ++b.vdc.frames;
             // Only the buttons held down change here. The kind of pad is part of the
             // configuration, and the six-button row is refused.
             b.joypad.pads[0].pressed = 0x10;
         },
         "ok"},
        {"a bank kind", B::cd, [](Bus& b) { b.map_banks(0x30, 0x30, BankKind::ram); }, memory},
        {"work-RAM mirrors", B::cd, [](Bus& b) { test::LayoutEdit(b).wram_mirrors() = false; }, memory},
        {"System Card not powered", B::arcade, [](Bus& b) { test::LayoutEdit(b).system_card_powered() = false; },
         memory},
        {"the System Card profile", B::arcade,
         [](Bus& b) { test::LayoutEdit(b).system_card() = SystemCardProfile::standard; }, memory},
        {"the HuCard size", B::hucard, [](Bus& b) { test::LayoutEdit(b).hucard_rom_bytes() *= 2; }, memory},
        {"the HuCard bank map", B::hucard, [](Bus& b) { test::LayoutEdit(b).bank_map()[0x7F] ^= 1; }, memory},
        {"no Arcade Card", B::arcade, [](Bus& b) { test::LayoutEdit(b).arcade_card().reset(); }, memory},
        {"immediate VRAM access", B::cd, [](Bus& b) { b.vdc.queued_access = false; }, device},
        {"no VDC DMA", B::cd, [](Bus& b) { b.vdc.dma_enabled = false; }, device},
        {"no continuous output", B::hucard, [](Bus& b) { b.vdc.video_output.enabled = false; }, device},
        {"no colour encoder", B::cd, [](Bus& b) { b.vce.enabled = false; }, device},
        {"no interrupt controller", B::hucard, [](Bus& b) { b.interrupts.enabled = false; }, device},
        {"a multitap", B::cd, [](Bus& b) { b.joypad.multitap = true; }, input},
        {"another region", B::cd, [](Bus& b) { b.joypad.japanese = false; }, input},
        {"a six-button pad", B::cd, [](Bus& b) { b.joypad.pads[3].buttons = 6; },
         fault("checkpoint controller type mismatch")},
        {"another SF2 image", B::sf2, [](Bus& b) { test::LayoutEdit(b).sf2_rom()[0x200000] ^= 1; },
         fault("checkpoint immutable mapper ROM mismatch")},
        {"another System Card image", B::arcade, [](Bus& b) { b.memory[0x3FFFF] ^= 1; },
         fault("checkpoint immutable ROM mismatch")},
        {"another HuCard image", B::hucard, [](Bus& b) { b.memory[0x1000] ^= 1; }, fault("checkpoint immutable ROM mismatch")},
        {"a centred sound generator", B::cd, [](Bus& b) { b.psg.unipolar = false; }, audio},
        {"no ADPCM", B::cd, [](Bus& b) { b.adpcm.enabled = false; }, audio},
        {"no CD audio", B::cd, [](Bus& b) { b.cd_control.audio_enabled = false; }, audio},
        {"another unknown-command policy", B::cd,
         [](Bus& b) { b.cd_control.unknown_policy = CdUnknownCommandPolicy::nec_invalid; }, audio},
        {"distance seeks", B::cd, [](Bus& b) { b.cd_control.timing = CdTimingProfile::vesk_distance; }, audio},
        {"no table of contents", B::cd, [](Bus& b) { b.cd_control.toc.reset(); }, audio},
        {"no audio output", B::cd, [](Bus& b) { b.audio_output.enabled = false; }, audio},
        {"output at 44100 Hz", B::cd, [](Bus& b) { b.audio_output.processing->resampler = StereoResampler(44100); }, audio},
        {"vesk timing", B::cd, [](Bus& b) { b.audio_output.processing->timing = AudioTiming::vesk; }, audio},
        {"no disc reader", B::cd, [](Bus& b) { b.cd_control.provider.reset(); },
         fault("checkpoint CD provider configuration mismatch")},
        {"a disc reader where the checkpoint had none", B::hucard,
         [](Bus& b) { b.cd_control.provider = std::make_shared<test::AudioDisc>(test::make_toc(100)); },
         fault("checkpoint CD provider configuration mismatch")},
    };
    for (const MismatchCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The live side is a decoded copy as well, so the row can alter it without harming the
        // shared machine. The payload is the unaltered one for the same base.
        auto live = bases().copy(c.base);
        c.change(live->bus);
        EXPECT_EQ(outcome([&] { decode_checkpoint(bases().payload(c.base), live->bus); }), c.expected);
    }
}

// The payload cannot hold a pointer to the reader, only a flag that says whether a reference is
// bound to the unit's own reader. The test follows both values of the flag through a round trip,
// then checks that a reference to any other reader is refused instead of being dropped or bound to
// the wrong disc.
TEST(MachinePayload, ReferencesToTheDiscReaderTravelAsBoundFlags) {
    auto copy = bases().copy(Bases::cd);
    Bus& bus = copy->bus;
    // Holding the reader here keeps it alive for the comparisons below, where the cursor's own
    // reference is weak and would not.
    const std::shared_ptr<SectorProvider> reader = bus.cd_control.provider;
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader, bases().machine(Bases::cd).bus.cd_control.provider) << "the decoded unit shares the live reader";

    // Bound to the unit's own reader: decoded bound to the live one.
    bus.cd_control.audio.cursor.provider = reader;
    // The cursor is bound and the cache is not, so one payload carries both values of the flag. A
    // decoder that treated all references alike would fail the equality check below.
    bus.audio_output.processing->cdda_cache.provider.reset();
    const Bytes payload = encode_checkpoint(bus, copy->cpu);
    auto decoded = decode_checkpoint(payload, bus);
    // Neither reference ordering before the other means that they share one owner, which compares
    // weak references without locking them. As an owner can be the same after the object is gone,
    // the next check asks separately whether the reader is still alive.
    EXPECT_FALSE(decoded->bus.cd_control.audio.cursor.provider.owner_before(reader) ||
                 reader.owner_before(decoded->bus.cd_control.audio.cursor.provider));
    EXPECT_FALSE(decoded->bus.cd_control.audio.cursor.provider.expired());
    // Whole-bus equality works here without copying the backup-RAM change count as in the
    // round-trip test: this machine came from a decode itself, so its count is already 0.
    EXPECT_TRUE(decoded->bus == bus) << test::first_difference(bus, decoded->bus, "bus");

    // The CD audio cursor follows the unit's reader at every advance, so the
    // catch-up before encoding binds a stale one again; the PCM cache and the
    // legacy cursor of a machine that does not use it keep theirs.
    const std::shared_ptr<SectorProvider> foreign = std::make_shared<test::AudioDisc>(test::make_toc(100));
    bus.cd_control.audio.cursor.provider = foreign;
    // The successful encode is only half of the check. It also changes the live bus, and the
    // cursor must refer to the unit's own reader afterwards.
    EXPECT_EQ(outcome([&] { encode_checkpoint(bus, copy->cpu); }), "ok");
    EXPECT_FALSE(bus.cd_control.audio.cursor.provider.owner_before(reader) ||
                 reader.owner_before(bus.cd_control.audio.cursor.provider));

    const std::string stale = archive("checkpoint cannot bind a stale or foreign CD audio source");
    // This reader is alive but is not the one in the unit, so the flag could express neither bound
    // nor unbound truthfully.
    bus.audio_output.processing->cdda_cache.provider = foreign;
    EXPECT_EQ(outcome([&] { encode_checkpoint(bus, copy->cpu); }), stale) << "another reader";
    // The only owner is the temporary, which goes away at the end of this statement, so the cache
    // is left with an expired reference. That is not the same as an empty one, which was encoded
    // without complaint above.
    bus.audio_output.processing->cdda_cache.provider = std::make_shared<test::AudioDisc>(test::make_toc(100));
    EXPECT_EQ(outcome([&] { encode_checkpoint(bus, copy->cpu); }), stale) << "an expired reader";

    auto discless = bases().copy(Bases::hucard);
    // The unit has no reader at all here, so no binding can be right, even to a reader that is
    // still alive.
    discless->bus.audio_output.processing->cursor.provider = foreign;
    EXPECT_EQ(outcome([&] { encode_checkpoint(discless->bus, discless->cpu); }), stale) << "a machine without a reader";
}

// Decoding has to build a separate machine and hand it over only when the whole payload has been
// accepted. The test compares the live bus before and after a refusal, through both entry points.
TEST(MachinePayload, ARefusedDecodeLeavesTheLiveMachineAsItWas) {
    Machine& live = bases().machine(Bases::cd);
    const std::uint64_t digest = test::state_digest(live.bus);
    // A decoded machine shares ownership of the reader. If a refused one were kept somewhere, the
    // count would stay higher than it is now.
    const long owners = live.bus.cd_control.provider.use_count();
    Bytes damaged = bases().payload(Bases::cd);
    // One extra byte at the end leaves the groups before it intact, so the fault is noticed only
    // after they have been read. This is the latest point in reading at which partly applied state
    // could show up.
    damaged.push_back(0);
    EXPECT_EQ(outcome([&] { decode_checkpoint(damaged, live.bus); }), fault("checkpoint has trailing bytes"));
    EXPECT_EQ(outcome([&] { restore_checkpoint(live.bus, live.cpu, damaged); }), fault("checkpoint has trailing bytes"));
    EXPECT_EQ(test::state_digest(live.bus), digest);
    EXPECT_EQ(live.bus.cd_control.provider.use_count(), owners) << "the decoded machine's share of the reader is gone";
}

TEST(MachinePayload, RestoreReplacesTheMachineWithTheDecodedOne) {
    // A machine of its own instead of one from Bases, because restoring overwrites it and the
    // shared ones must keep matching their payloads.
    auto m = test::hucard_machine(test::guest_program("checkpoint_split"), HuCardProfile::base);
    m->run(20000);
    const Bytes earlier = encode_checkpoint(m->bus, m->cpu);
    // A copy taken by value before the second run, as the live processor moves on and cannot serve
    // as the reference.
    const Cpu earlier_cpu = m->cpu;
    m->run(20000);
    // Ensures that the second run really changed the processor. Without it a restore that did
    // nothing would pass the checks below.
    ASSERT_NE(m->cpu, earlier_cpu);
    restore_checkpoint(m->bus, m->cpu, earlier);
    EXPECT_EQ(m->cpu, earlier_cpu);
    EXPECT_EQ(encode_checkpoint(m->bus, m->cpu), earlier);
    // The decoded machine reaches its RAM and ROM the plain way, as the
    // machine it replaced did.
    EXPECT_TRUE(m->bus.plain_banks() == m->bus.fresh_plain_banks());
    // Equal state is not enough if the restored bus still referred to the decoded machine that is
    // now gone, so the machine is also run on from the restored point.
    EXPECT_EQ(m->run(20000), Exit::executed);
}

// A guest that moves the display start late during the display: from the
// next line on, the raster schedules the background fetch 16 dots before a
// display start that lies past the line's end, and a payload must still be
// written then.
TEST(MachinePayload, BoundsAdmitTheStatesTheModelReaches) {
    Bus bus;
    bus.enable_continuous_video();
    Cpu cpu;
    // Port 0 selects the register, port 2 takes the low byte and port 3 the high byte. The
    // selection must come first, as the data ports write to whichever register was selected last.
    const auto write_register = [&](std::uint8_t number, std::uint16_t value) {
        bus.write_vdc(0, number);
        bus.write_vdc(2, static_cast<std::uint8_t>(value));
        bus.write_vdc(3, static_cast<std::uint8_t>(value >> 8));
    };
    write_register(10, 0x0202);  // HSR
    write_register(11, 0x041F);  // HDR: 32 cells
    write_register(12, 0x0F02);  // VPR
    write_register(13, 0x00EF);  // VDW: 240 lines
    write_register(14, 0x0004);  // VCR
    // Advances one line at a time until the display phase begins, so that the register write below
    // falls inside the display. Bus::sync brings the devices up to the processor's clock and has
    // to follow each change of ticks.
    while (bus.vdc.v_state != 1) {
        cpu.ticks += ticks_per_line;
        bus.sync(cpu);
    }
    // Display start (HDS + 1) x 8 = 336 dots after the line's 24-dot sync:
    // the display would begin at dot 360, its fetch at (360 - 16) x 4 = 1376.
    write_register(10, 41 << 8 | 2);
    std::int32_t latest_fetch = 0;
    // The counter counts fifths of a line, not lines: 600 steps cover 120 lines and stay within
    // the 240-line display. The small step samples the raster at several points within a line.
    for (std::uint32_t line = 0; line < 600; ++line) {
        cpu.ticks += ticks_per_line / 5;
        bus.sync(cpu);
        if (bus.vdc.fetch_start != 1365) latest_fetch = std::max(latest_fetch, bus.vdc.fetch_start);
        // Saves at each sampled point where the fetch start lies beyond the line's 1365 ticks.
        // These are the states that a bound set at the line length would refuse; the validator's
        // limit is 1396.
        if (bus.vdc.fetch_start > 1365) {
            EXPECT_EQ(outcome([&] { encode_checkpoint(bus, cpu); }), "ok") << "line " << line;
        }
    }
    // Checks the value worked out above and also proves that the branch in the loop was taken. If
    // the fetch start had never passed 1365, nothing would have been encoded and the loop would
    // have passed unnoticed.
    EXPECT_EQ(latest_fetch, 1376);
}

// Vertical sync and start phases that outlast the frame (VPR $FF1F): the
// frame's forced sync comes before a display phase can begin, so the raster
// counter, and the row the output would draw, count on without end.
TEST(MachinePayload, BoundsAdmitARasterCounterThatNeverReturns) {
    Bus bus;
    bus.enable_continuous_video();
    Cpu cpu;
    // The same timing as in the test above except for register 12. Its low five bits, 0x1F, ask
    // for 32 sync lines and its high byte, 0xFF, for a start phase of at least 255 more, together
    // longer than a frame of 262 or 263 lines.
    const std::pair<std::uint8_t, std::uint16_t> registers[] = {
        {10, 0x0202}, {11, 0x041F}, {12, 0xFF1F}, {13, 0x00EF}, {14, 0x0004}};
    for (const auto& [number, value] : registers) {
        bus.write_vdc(0, number);
        bus.write_vdc(2, static_cast<std::uint8_t>(value));
        bus.write_vdc(3, static_cast<std::uint8_t>(value >> 8));
    }
    // Six frames of 262 lines make 1572 lines, enough to take both counters past 1024 even though
    // some lines go by before they start to count on.
    for (std::uint32_t frame = 0; frame < 6; ++frame) {
        cpu.ticks += std::uint64_t{262} * ticks_per_line;
        bus.sync(cpu);
    }
    // These two checks make the last one meaningful: both counters must really be past 1024 when
    // the machine is saved. An encoder that limited either of them to that range would then refuse
    // a state that a program can produce.
    EXPECT_GT(bus.vdc.raster_line, 1024u);
    EXPECT_GT(bus.vdc.video_output.row, 1024u);
    EXPECT_EQ(outcome([&] { encode_checkpoint(bus, cpu); }), "ok");
}

}  // namespace
}  // namespace kov
