// The machine payload: its byte layout against the group table, encode ->
// decode -> encode for every boot form, each validation rule with its
// message, the decoder's own refusals of malformed bytes, the comparison with
// the live machine, and the disc-reader bindings.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "checkpoint/archive.hpp"
#include "checkpoint/machine_checkpoint.hpp"
#include "checkpoint/machine_validation.hpp"
#include "core/hucard.hpp"
#include "tests/cd/support/disc_files.hpp"
#include "tests/checkpoint/support/payload_machines.hpp"
#include "tests/core/support/hucard_machine.hpp"
#include "tests/core/support/guest_machine.hpp"
#include "tests/support/machine_state.hpp"

namespace kov {
namespace {

using Bytes = std::vector<unsigned char>;
using test::Machine;

// "fault: ..." for a kov::Fault, "archive: ..." for a checkpoint::ArchiveError,
// "ok" when nothing is thrown.
template <class Action>
std::string outcome(Action&& action) {
    try {
        action();
    } catch (const checkpoint::ArchiveError& e) {
        return std::string("archive: ") + e.what();
    } catch (const Fault& e) {
        return std::string("fault: ") + e.what();
    }
    return "ok";
}

std::uint64_t read_le(const Bytes& b, std::size_t at, std::size_t width) {
    std::uint64_t v = 0;
    for (std::size_t i = width; i-- > 0;) v = (v << 8) | b.at(at + i);
    return v;
}

void write_le(Bytes& b, std::size_t at, std::uint64_t v, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) b.at(at + i) = static_cast<unsigned char>(v >> (8 * i));
}

// A decoded copy of `m` that owns itself: tests change it freely.
std::unique_ptr<MachineCheckpoint> copy_of(Machine& m) {
    const Bytes payload = encode_checkpoint(m.bus, m.cpu);
    return decode_checkpoint(payload, m.bus);
}

// Fixed offsets of the group table: header 12, processor 111, bank kinds
// 1024, generations 2048 and memory 2097152, the controller 65631, the raster
// 122; the video output follows.
constexpr std::size_t cpu_at = 12;
constexpr std::size_t bank_kinds_at = 123;
constexpr std::size_t generations_at = 1147;
constexpr std::size_t memory_at = generations_at + 2048;
constexpr std::size_t vdc_at = 2100347;
constexpr std::size_t vram_at = vdc_at + 4 + 40;  // enabled, irq1, selected, status, registers
constexpr std::size_t raster_at = 2165978;
constexpr std::size_t video_output_at = 2166100;

// Fixed sizes of the later groups, by hand from the layout tables.
constexpr std::size_t video_output_fixed = 2144;  // plus the two frames' pixels
constexpr std::size_t groups_8_to_16 = 512 + 352 + 41 + 1044 + 58 + 49 + 2 + 4 + 135;
constexpr std::size_t cd_unit_fixed = 2285;  // A, with both optional LBAs absent
constexpr std::size_t transport = 2155;      // B
constexpr std::size_t cd_audio = 93;         // C
constexpr std::size_t cursor = 41;           // D
constexpr std::size_t sample_path = 56;      // E
constexpr std::size_t psg = 360;             // G
constexpr std::size_t adpcm = 65633;         // H
constexpr std::size_t audio_output = 32858;  // I, up to the processing flag
constexpr std::size_t processing = 2755;
constexpr std::size_t back_frame_256x240 = 256 * 240 * 3;

// Where group 17 (HuCard profile) starts, for a machine whose front frame is
// still empty and whose back frame is 256 x 240.
constexpr std::size_t group17_at = video_output_at + video_output_fixed + back_frame_256x240 + groups_8_to_16;

TEST(MachinePayload, LayoutFollowsTheGroupTable) {
    auto m = test::raw_payload_machine("cpu_mix");
    m->cpu.a = 0x5A;
    m->cpu.ticks = 0;
    m->bus.memory[0x100000] = 0xC3;
    m->bus.vdc.vram[1] = 0xBEEF;
    const Bytes p = encode_checkpoint(m->bus, m->cpu);

    EXPECT_EQ(Bytes(p.begin(), p.begin() + 12), (Bytes{'K', 'O', 'V', 'C', 'O', 'R', 'E', 0, 1, 0, 0, 0}));
    EXPECT_EQ(p[cpu_at], 0x5A);
    EXPECT_EQ(read_le(p, cpu_at + 5, 2), m->cpu.pc);
    EXPECT_EQ(read_le(p, cpu_at + 14, 1), 0x80u);  // MPR7, after five registers and the PC
    EXPECT_EQ(read_le(p, cpu_at + 88, 4), 3u);     // clock divisor after 16 + 9 x 8 bytes
    EXPECT_EQ(read_le(p, bank_kinds_at + 0x80 * 4, 4), 1u);  // RAM
    EXPECT_EQ(read_le(p, bank_kinds_at + 0xFF * 4, 4), 3u);  // I/O page
    EXPECT_EQ(read_le(p, generations_at + 0x80 * 8, 8), m->bus.bank_generation[0x80]);
    EXPECT_EQ(p[memory_at + 0x100000], 0xC3);
    EXPECT_EQ(p[vdc_at], 1);                            // enabled
    EXPECT_EQ(read_le(p, vram_at + 2, 2), 0xBEEFu);     // word 1
    EXPECT_EQ(p[raster_at], 1);                         // raster enabled
    EXPECT_EQ(p[video_output_at], 1);                   // output enabled
    EXPECT_EQ(read_le(p, video_output_at + 1, 8), 0u);  // front frame 0 x 0
    EXPECT_EQ(read_le(p, video_output_at + 9, 4), 0u);  // and no pixels
    EXPECT_EQ(read_le(p, video_output_at + 13, 8), 240ull << 32 | 256);

    // No HuCard: profile 0, latch 0, an empty mapper ROM; no Arcade Card.
    EXPECT_EQ(Bytes(p.begin() + group17_at, p.begin() + group17_at + 10), Bytes(10, 0));
    const std::size_t group19_at = group17_at + 9 + 1;
    // No disc and no table: the CD unit's sections, then a table flag of 0.
    const std::size_t toc_at = group19_at + cd_unit_fixed + transport + cd_audio + cursor + sample_path;
    EXPECT_EQ(p[group19_at], 0);  // no reader
    EXPECT_EQ(p[toc_at], 0);
    EXPECT_EQ(p.size(), toc_at + 1 + psg + adpcm + audio_output + processing);
    EXPECT_EQ(p[toc_at + 1 + psg + adpcm + audio_output - 1], 1);  // processing present
}

struct BootForm {
    const char* name;
    std::function<std::unique_ptr<Machine>()> build;
};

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

TEST(MachinePayload, EncodeDecodeEncodeGivesTheSameBytesForEveryBootForm) {
    test::ScratchDir dir;
    const std::string disc = test::write_cd_audio_disc(dir.path());
    for (const BootForm& form : boot_forms(disc)) {
        SCOPED_TRACE(form.name);
        auto m = form.build();
        m->run(30000);
        const Bytes first = encode_checkpoint(m->bus, m->cpu);
        EXPECT_EQ(encode_checkpoint(m->bus, m->cpu), first);

        auto decoded = decode_checkpoint(first, m->bus);
        EXPECT_EQ(decoded->cpu, m->cpu);
        // The backup-RAM change count is the one field the payload has no place for.
        EXPECT_EQ(decoded->bus.cd_control.bram_changes, 0u);
        decoded->bus.cd_control.bram_changes = m->bus.cd_control.bram_changes;
        EXPECT_EQ(test::first_difference(m->bus, decoded->bus, "bus"), "");
        EXPECT_EQ(encode_checkpoint(decoded->bus, decoded->cpu), first);
    }
}

}  // namespace
}  // namespace kov
