// Damaged payloads: every prefix of a good payload is refused with a
// kov::Fault, and every byte flipped either is or decodes into a valid
// machine; nothing else escapes, nothing crashes (the sanitizer build runs
// this too), and the live machine the decoder compares against is never
// touched. Inside the large blocks a few positions stand for all.
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "checkpoint/machine_checkpoint.hpp"
#include "tests/checkpoint/support/payload_machines.hpp"
#include "tests/checkpoint/support/unvalidated_payload.hpp"
#include "tests/support/machine_state.hpp"
#include "tests/support/scratch_dir.hpp"

namespace kov {
namespace {

using Bytes = std::vector<unsigned char>;

// A run of bytes read as one value or one copy: cutting it anywhere inside
// takes the same path, so a few cuts stand for all.
struct Block {
    std::size_t at;
    std::size_t size;
};

// The payload's large blocks, by hand from the layout tables, for a machine
// without a HuCard or an Arcade Card whose CD unit has a table of contents.
std::vector<Block> large_blocks(const Bus& bus) {
    const std::size_t front = bus.vdc.video_output.front.rgb.size();
    const std::size_t back = bus.vdc.video_output.back.rgb.size();
    const CdControl& cd = bus.cd_control;
    constexpr std::size_t vram_at = 2100347 + 44;
    constexpr std::size_t output_at = 2166100;
    const std::size_t satb_at = output_at + 2144 + front + back;
    const std::size_t palette_at = satb_at + 512 + 352 + 41 + 4;
    const std::size_t cd_at = palette_at + 1024 + 16 + 58 + 49 + 2 + 4 + 135 + 9 + 1;
    const std::size_t options = (cd.pending_sense.failed_lba ? 4 : 0) + (cd.subchannel.sampled_lba ? 4 : 0);
    const std::size_t transport_at = cd_at + 2285 + options;
    const std::size_t toc_at = transport_at + 2155 + 93 + 41 + 56;
    const std::size_t adpcm_at = toc_at + 1 + 8 + 4 + cd.toc->image_sha256.size() + 99 * 5 + 360;
    const std::size_t output_state_at = adpcm_at + 65633;
    const std::size_t processing_at = output_state_at + 32857;
    return {
        {1147, 2048},                              // bank generations
        {1147 + 2048, 2097152},                    // physical memory
        {vram_at, 65536},                          //
        {output_at + 13, front},                   // front frame pixels
        {output_at + 25 + front, back},            // back frame pixels
        {output_at + 25 + front + back, 2048},     // line colour indices
        {satb_at, 512},                            //
        {palette_at, 1024},                        //
        {cd_at + 163 + options, 2048},             // unknown-command attempts
        {transport_at + 70, 2048},                 // response buffer
        {adpcm_at + 6, 65536},                     // sample RAM
        {output_state_at + 69, 32768},             // PCM ring
        {processing_at + 358, 2352},               // CD-DA sector cache
    };
}

#ifdef KOV_SANITIZED_BUILD
// Under the sanitizers every decode maps a fresh machine's memory, some
// hundred times slower: the header, processor and bank kinds are swept
// whole, the rest at every fourth position.
constexpr std::size_t stride_after_bank_kinds = 4;
#else
constexpr std::size_t stride_after_bank_kinds = 1;
#endif
constexpr std::size_t bank_kinds_end = 1147;

// Every position of a payload of `size` bytes outside the large blocks, and
// each block's first, middle and last byte.
std::vector<std::size_t> positions(const std::vector<Block>& blocks, std::size_t size) {
    std::vector<std::size_t> out;
    for (std::size_t at = 0; at < size; ++at) {
        if (at > bank_kinds_end && at % stride_after_bank_kinds != 0) continue;
        const auto inside = std::find_if(blocks.begin(), blocks.end(), [&](const Block& b) {
            return at > b.at && at + 1 < b.at + b.size && at != b.at + b.size / 2;
        });
        if (inside == blocks.end()) {
            out.push_back(at);
        } else {
            // On to the block's middle byte, or to its last.
            const std::size_t middle = inside->at + inside->size / 2;
            at = at < middle ? middle - 1 : inside->at + inside->size - 2;
        }
    }
    return out;
}

class Sweep : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Every attempt builds a whole machine and frees it again. glibc
        // would hand those megabytes back to the system each time, and the
        // fresh pages of the next attempt cost far more than the decode.
        mallopt(M_MMAP_THRESHOLD, 64 << 20);
        mallopt(M_TRIM_THRESHOLD, 256 << 20);
        dir_ = new test::ScratchDir;
        machine_ = test::cd_payload_machine("cd_audio_adpcm", test::write_cd_audio_disc(dir_->path()),
                                            test::filtered_legacy_48000)
                       .release();
        // Far enough for a CD read, ADPCM and CD audio to have left their marks.
        machine_->run(1'200'000);
        payload_ = new Bytes(encode_checkpoint(machine_->bus, machine_->cpu));
    }
    static void TearDownTestSuite() {
        delete payload_;
        delete machine_;
        delete dir_;
    }

    // "refused" for a kov::Fault, "decoded" for a machine; anything else
    // thrown fails the test.
    static std::string decode(std::span<const unsigned char> bytes) {
        try {
            decode_checkpoint(bytes, machine_->bus);
        } catch (const Fault&) {
            return "refused";
        }
        return "decoded";
    }

    static test::ScratchDir* dir_;
    static test::Machine* machine_;
    static Bytes* payload_;
};

test::ScratchDir* Sweep::dir_ = nullptr;
test::Machine* Sweep::machine_ = nullptr;
Bytes* Sweep::payload_ = nullptr;

TEST_F(Sweep, EveryPrefixIsRefused) {
    const Bytes& good = *payload_;
    const std::uint64_t before = test::state_digest(machine_->bus);
    const long owners = machine_->bus.cd_control.provider.use_count();
    const std::vector<std::size_t> lengths = positions(large_blocks(machine_->bus), good.size());
    for (const std::size_t length : lengths) {
        ASSERT_EQ(decode(std::span(good.data(), length)), "refused") << "prefix of " << length << " bytes";
    }
    EXPECT_GT(lengths.size(), 4000u / stride_after_bank_kinds);
    EXPECT_EQ(decode(good), "decoded");
    EXPECT_EQ(test::state_digest(machine_->bus), before);
    EXPECT_EQ(machine_->bus.cd_control.provider.use_count(), owners);
}

TEST_F(Sweep, FlippedBytesAreRefusedOrDecodeCleanly) {
    const std::uint64_t before = test::state_digest(machine_->bus);
    const long owners = machine_->bus.cd_control.provider.use_count();
    std::size_t refused = 0;
    std::size_t tries = 0;
    Bytes bytes = *payload_;
    for (const std::size_t at : positions(large_blocks(machine_->bus), bytes.size())) {
        for (const unsigned char mask : {0x01, 0xFF}) {
            bytes[at] ^= mask;
            const std::string result = decode(bytes);
            bytes[at] ^= mask;
            ++tries;
            if (result == "refused") ++refused;
            // The header and every bank kind are refused outright: a kind
            // either leaves the enumeration or differs from the live machine's.
            if (at < 12 || (at >= 123 && at < bank_kinds_end)) {
                ASSERT_EQ(result, "refused") << "byte " << at << " ^ " << int{mask};
            }
        }
    }
    // Counters and registers take any value; bounds and flags do not.
    EXPECT_GT(refused, 0u);
    EXPECT_LT(refused, tries);
    EXPECT_EQ(test::state_digest(machine_->bus), before);
    EXPECT_EQ(machine_->bus.cd_control.provider.use_count(), owners);
}

// Every clock and deadline of the payload, and the phases and fractions
// that go with them, as a setter of the decoded machine.
using ClockSetter = void (*)(Bus&, std::uint64_t);

template <class Field>
void narrow(Field& field, std::uint64_t value) {
    field = static_cast<Field>(value);
}

const struct {
    const char* name;
    ClockSetter set;
} clock_fields[] = {
    {"raster clock", [](Bus& b, std::uint64_t v) { b.vdc.master_ticks = v; }},
    {"line tick", [](Bus& b, std::uint64_t v) { narrow(b.vdc.hclock, v); }},
    {"frame completion", [](Bus& b, std::uint64_t v) { b.vdc.video_output.completed_ticks = v; }},
    {"SATB DMA dots", [](Bus& b, std::uint64_t v) { narrow(b.vdc.satb_pending, v); }},
    {"VRAM DMA dots", [](Bus& b, std::uint64_t v) { narrow(b.vdc.vram_dma_pending, v); }},
    {"timer clock", [](Bus& b, std::uint64_t v) { b.interrupts.clock = v; }},
    {"timer deadline", [](Bus& b, std::uint64_t v) { b.interrupts.timer_deadline = v; }},
    {"stopped timer phase", [](Bus& b, std::uint64_t v) { narrow(b.interrupts.timer_phase, v); }},
    {"output clock", [](Bus& b, std::uint64_t v) { b.audio_output.clock = v; }},
    {"next output frame", [](Bus& b, std::uint64_t v) { b.audio_output.next_frame_tick = v; }},
    {"output frame accumulator", [](Bus& b, std::uint64_t v) { narrow(b.audio_output.frame_phase, v); }},
    {"sound generator clock", [](Bus& b, std::uint64_t v) { b.psg.clock = v; }},
    {"sound generator clock phase", [](Bus& b, std::uint64_t v) { narrow(b.psg.phase, v); }},
    {"ADPCM clock", [](Bus& b, std::uint64_t v) { b.adpcm.master_ticks = v; }},
    {"ADPCM read slot", [](Bus& b, std::uint64_t v) { b.adpcm.read_deadline = v; }},
    {"ADPCM write slot", [](Bus& b, std::uint64_t v) { b.adpcm.write_deadline = v; }},
    {"ADPCM DMA fetch", [](Bus& b, std::uint64_t v) { b.adpcm.dma_deadline = v; }},
    {"ADPCM sample phase", [](Bus& b, std::uint64_t v) { b.adpcm.sample_phase = v; }},
    {"drive clock", [](Bus& b, std::uint64_t v) { b.cd_control.scsi.master_ticks = v; }},
    {"drive event", [](Bus& b, std::uint64_t v) { b.cd_control.scsi.deadline = v; }},
    {"automatic ACK", [](Bus& b, std::uint64_t v) { b.cd_control.scsi.auto_ack_deadline = v; }},
    {"sector load", [](Bus& b, std::uint64_t v) { b.cd_control.scsi.load_deadline = v; }},
    {"CD audio deadline", [](Bus& b, std::uint64_t v) { b.cd_control.audio.deadline = v; }},
    {"CD audio search", [](Bus& b, std::uint64_t v) { b.cd_control.audio.seek_deadline = v; }},
    {"CD audio sector", [](Bus& b, std::uint64_t v) { b.cd_control.audio.sector_deadline = v; }},
    {"CD audio playback", [](Bus& b, std::uint64_t v) { b.cd_control.audio.playback_deadline = v; }},
    {"CD audio sector fraction", [](Bus& b, std::uint64_t v) { narrow(b.cd_control.audio.sector_fraction, v); }},
    {"fade start", [](Bus& b, std::uint64_t v) { b.cd_control.audio.fade_start = v; }},
    {"fade length", [](Bus& b, std::uint64_t v) { b.cd_control.audio.fade_duration = v; }},
    {"CD sample latch", [](Bus& b, std::uint64_t v) { b.cd_control.audio.latch_tick = v; }},
    {"last CD sample", [](Bus& b, std::uint64_t v) { b.cd_control.audio.cdda_tick = v; }},
    {"CD sample clock", [](Bus& b, std::uint64_t v) { b.cd_control.audio.cdda_clock = v; }},
    {"next CD sample", [](Bus& b, std::uint64_t v) { b.cd_control.audio.cdda_next_tick = v; }},
    {"CD sample accumulator", [](Bus& b, std::uint64_t v) { narrow(b.cd_control.audio.cdda_phase, v); }},
    {"CD audio cursor's search", [](Bus& b, std::uint64_t v) { b.cd_control.audio.cursor.seen_seek_deadline = v; }},
    {"legacy cursor's search",
     [](Bus& b, std::uint64_t v) { b.audio_output.processing->cursor.seen_seek_deadline = v; }},
};

// Values at and around the processor's tick `t`, the edges of the devices'
// delays (slots, frames, timer periods) and the ends of the range.
std::vector<std::uint64_t> clock_values(std::uint64_t t) {
    std::vector<std::uint64_t> values = {0, 1, 2, 19, 20, 36, 37, 74, 75, 487, 488, 1365, 3072, 3073, 44099, 44100,
                                         std::uint64_t{1} << 63, ~std::uint64_t{0} - 1, ~std::uint64_t{0}};
    for (const std::uint64_t ahead : {1, 2, 19, 20, 28, 29, 36, 37, 487, 488, 489, 3072, 3073, 900000}) {
        values.push_back(t + ahead);
    }
    for (const std::uint64_t behind : {0, 1, 487, 488}) values.push_back(t - behind);
    return values;
}

// Longer than every delay of the sound and video side (output frames, RAM
// slots, timer periods, status bytes) and a few video lines.
constexpr std::uint64_t resumed_ticks = 40000;

TEST_F(Sweep, EditedClocksThatLoadLetTheMachineGoOn) {
    std::size_t loaded = 0;
    for (const auto& field : clock_fields) {
        for (const std::uint64_t value : clock_values(machine_->cpu.ticks)) {
            SCOPED_TRACE(std::string(field.name) + " = " + std::to_string(value));
            auto edited = decode_checkpoint(*payload_, machine_->bus);
            field.set(edited->bus, value);
            const Bytes bytes = test::encode_unvalidated(edited->bus, edited->cpu);
            std::unique_ptr<MachineCheckpoint> m;
            try {
                m = decode_checkpoint(bytes, machine_->bus);
            } catch (const Fault&) {
                continue;
            }
            ++loaded;
            const std::uint64_t end = m->cpu.ticks + resumed_ticks;
            try {
                while (m->cpu.ticks < end) {
                    ASSERT_EQ(step(m->bus, m->cpu, ~std::uint64_t{0}, ExecutionPolicy::interpreter), Exit::executed);
                }
                encode_checkpoint(m->bus, m->cpu);
            } catch (const std::exception& e) {
                ADD_FAILURE() << "the resumed machine stopped: " << e.what();
            }
        }
    }
    EXPECT_GT(loaded, 0u);
}

}  // namespace
}  // namespace kov
