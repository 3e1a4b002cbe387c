// Damaged payloads: every prefix of a good payload is refused with a
// kov::Fault, and every byte flipped either is or decodes into a valid
// machine; nothing else escapes, nothing crashes (the sanitizer build runs
// this too), and the live machine the decoder compares against is never
// touched. Inside the large blocks a few positions stand for all.
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "checkpoint/archive.hpp"
#include "checkpoint/machine_checkpoint.hpp"
#include "checkpoint/machine_validation.hpp"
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

// Every clock and deadline of the payload (a tick of the master clock), and
// the phases, fractions and dot counts that go with them, read and written
// through a reference into the machine.
struct ClockField {
    const char* name;
    bool tick;
    std::function<std::uint64_t(Bus&)> get;
    std::function<void(Bus&, std::uint64_t)> set;
    std::uint64_t max;
};

template <class At>
ClockField clock_field(const char* name, At at) {
    using Field = std::remove_reference_t<decltype(at(std::declval<Bus&>()))>;
    return {name, std::is_same_v<Field, std::uint64_t>, [at](Bus& b) { return static_cast<std::uint64_t>(at(b)); },
            [at](Bus& b, std::uint64_t v) { at(b) = static_cast<Field>(v); }, std::numeric_limits<Field>::max()};
}

std::vector<ClockField> clock_fields() {
    return {
        clock_field("raster clock", [](Bus& b) -> auto& { return b.vdc.master_ticks; }),
        clock_field("line tick", [](Bus& b) -> auto& { return b.vdc.hclock; }),
        clock_field("frame completion", [](Bus& b) -> auto& { return b.vdc.video_output.completed_ticks; }),
        clock_field("SATB DMA dots", [](Bus& b) -> auto& { return b.vdc.satb_pending; }),
        clock_field("VRAM DMA dots", [](Bus& b) -> auto& { return b.vdc.vram_dma_pending; }),
        clock_field("timer clock", [](Bus& b) -> auto& { return b.interrupts.clock; }),
        clock_field("timer deadline", [](Bus& b) -> auto& { return b.interrupts.timer_deadline; }),
        clock_field("stopped timer phase", [](Bus& b) -> auto& { return b.interrupts.timer_phase; }),
        clock_field("output clock", [](Bus& b) -> auto& { return b.audio_output.clock; }),
        clock_field("next output frame", [](Bus& b) -> auto& { return b.audio_output.next_frame_tick; }),
        clock_field("output frame accumulator", [](Bus& b) -> auto& { return b.audio_output.frame_phase; }),
        clock_field("sound generator clock", [](Bus& b) -> auto& { return b.psg.clock; }),
        clock_field("sound generator clock phase", [](Bus& b) -> auto& { return b.psg.phase; }),
        clock_field("ADPCM clock", [](Bus& b) -> auto& { return b.adpcm.master_ticks; }),
        clock_field("ADPCM read slot", [](Bus& b) -> auto& { return b.adpcm.read_deadline; }),
        clock_field("ADPCM write slot", [](Bus& b) -> auto& { return b.adpcm.write_deadline; }),
        clock_field("ADPCM DMA fetch", [](Bus& b) -> auto& { return b.adpcm.dma_deadline; }),
        clock_field("drive clock", [](Bus& b) -> auto& { return b.cd_control.scsi.master_ticks; }),
        clock_field("drive event", [](Bus& b) -> auto& { return b.cd_control.scsi.deadline; }),
        clock_field("automatic ACK", [](Bus& b) -> auto& { return b.cd_control.scsi.auto_ack_deadline; }),
        clock_field("sector load", [](Bus& b) -> auto& { return b.cd_control.scsi.load_deadline; }),
        clock_field("CD audio deadline", [](Bus& b) -> auto& { return b.cd_control.audio.deadline; }),
        clock_field("CD audio search", [](Bus& b) -> auto& { return b.cd_control.audio.seek_deadline; }),
        clock_field("CD audio sector", [](Bus& b) -> auto& { return b.cd_control.audio.sector_deadline; }),
        clock_field("CD audio playback", [](Bus& b) -> auto& { return b.cd_control.audio.playback_deadline; }),
        clock_field("CD audio sector fraction", [](Bus& b) -> auto& { return b.cd_control.audio.sector_fraction; }),
        clock_field("fade start", [](Bus& b) -> auto& { return b.cd_control.audio.fade_start; }),
        clock_field("CD sample latch", [](Bus& b) -> auto& { return b.cd_control.audio.latch_tick; }),
        clock_field("last CD sample", [](Bus& b) -> auto& { return b.cd_control.audio.cdda_tick; }),
        clock_field("CD sample clock", [](Bus& b) -> auto& { return b.cd_control.audio.cdda_clock; }),
        clock_field("next CD sample", [](Bus& b) -> auto& { return b.cd_control.audio.cdda_next_tick; }),
        clock_field("CD sample accumulator", [](Bus& b) -> auto& { return b.cd_control.audio.cdda_phase; }),
    };
}

// For a tick: values at and around the processor's tick `t`, at the edges of
// the devices' delays (RAM slots, output frames, timer periods), and at the
// ends of the range. For a phase or count: small values at the edges of
// the same delays, and its type's largest value.
std::vector<std::uint64_t> clock_values(const ClockField& field, std::uint64_t t) {
    if (!field.tick) {
        std::vector<std::uint64_t> values = {field.max};
        for (const std::uint64_t v : {0, 1, 2, 5, 6, 74, 75, 487, 488, 1024, 1025, 1364, 1365, 3072, 3073, 44099, 44100}) {
            if (v < field.max) values.push_back(v);
        }
        return values;
    }
    std::vector<std::uint64_t> values = {0, std::uint64_t{1} << 63, ~std::uint64_t{0}};
    for (const std::uint64_t ahead : {1, 2, 19, 20, 28, 29, 36, 37, 488, 489, 3072, 3073, 900000}) {
        values.push_back(t + ahead);
    }
    for (const std::uint64_t behind : {0, 1, 488}) values.push_back(t - behind);
    return values;
}

// Longer than every delay of the sound and video side (output frames, RAM
// slots, timer periods, status bytes) and a few video lines.
constexpr std::uint64_t resumed_ticks = 40000;
constexpr std::uint32_t checked_steps = 32;

// Edits every clock field of the payload of `live` in turn and runs each
// machine a load accepts. Returns how many loaded.
std::size_t sweep_clocks(const Bytes& payload, const test::Machine& live) {
    // One decoded machine takes every edit in turn; the rules that every
    // decode ends with sort out what a load refuses, and only what it
    // accepts is written out, loaded and run.
    const auto scratch = decode_checkpoint(payload, live.bus);
    std::size_t loaded = 0;
    for (const ClockField& field : clock_fields()) {
        const std::uint64_t saved = field.get(scratch->bus);
        for (const std::uint64_t value : clock_values(field, live.cpu.ticks)) {
            SCOPED_TRACE(std::string(field.name) + " = " + std::to_string(value));
            field.set(scratch->bus, value);
            bool refused = false;
            try {
                checkpoint::validate(scratch->bus, scratch->cpu);
            } catch (const Fault&) {
                refused = true;
            } catch (const checkpoint::ArchiveError&) {
                refused = true;
            }
            const Bytes bytes = refused ? Bytes{} : test::encode_unvalidated(scratch->bus, scratch->cpu);
            field.set(scratch->bus, saved);
            if (refused) continue;

            const auto m = decode_checkpoint(bytes, live.bus);
            ++loaded;
            const std::uint64_t end = m->cpu.ticks + resumed_ticks;
            try {
                // What a load accepts stays what a save accepts, from the first
                // instructions on (before any device's next event) to the end.
                for (std::uint32_t n = 0; m->cpu.ticks < end; ++n) {
                    EXPECT_EQ(step(m->bus, m->cpu, ~std::uint64_t{0}, ExecutionPolicy::interpreter), Exit::executed);
                    if (n < checked_steps) {
                        m->bus.sync(m->cpu);
                        checkpoint::validate(m->bus, m->cpu);
                    }
                }
                encode_checkpoint(m->bus, m->cpu);
            } catch (const std::exception& e) {
                ADD_FAILURE() << "the resumed machine stopped: " << e.what();
            }
        }
    }
    return loaded;
}

TEST_F(Sweep, EditedClocksThatLoadLetTheMachineGoOn) {
    // CD audio playing and ADPCM playing.
    EXPECT_GT(sweep_clocks(*payload_, *machine_), 0u);

    // A READ streaming sectors into ADPCM RAM by DMA.
    test::ScratchDir dir;
    auto reading = test::cd_payload_machine("cd_audio_adpcm", test::write_cd_audio_disc(dir.path()),
                                            test::filtered_legacy_48000);
    reading->run(375000);
    ASSERT_NE(reading->bus.cd_control.scsi.load_remaining, 0u);
    ASSERT_NE(reading->bus.adpcm.dma & 3, 0);
    EXPECT_GT(sweep_clocks(encode_checkpoint(reading->bus, reading->cpu), *reading), 0u);
}

}  // namespace
}  // namespace kov
