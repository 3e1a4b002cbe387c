// The ADPCM unit: ports, RAM slots of the 36-tick memory cycle, the decoder
// against an independent reference (reference/audio_reference.py), the
// control register, DMA from a drive running a READ(6), and the event bound.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "cd/adpcm.hpp"
#include "cd/cd_control.hpp"
#include "platform/fault.hpp"
#include "tests/cd/support/cd_drive.hpp"
#include "tests/support/fault_text.hpp"

namespace kov::test {
namespace {

using test::fault_text;

// Checks the ADPCM unit by writing its ports, moving its clock with advance_to and comparing the
// public state. The slot, decoder and most fault cases run with a null drive; the DMA cases pass a
// simulated CD drive to the same calls, and its clock must not be ahead of the unit's. A port
// access only books work at a deadline, so a test has to advance to that tick before the RAM or
// address change shows.
Adpcm attached() {
    Adpcm a;
    a.enabled = true;
    return a;
}

// First tick after t whose position in the 36-tick cycle lies in [lo, hi].
std::uint64_t first_slot_after(std::uint64_t t, std::uint64_t lo, std::uint64_t hi) {
    // The search starts at t + 1, so a request made inside a window cannot use its own tick: with
    // 27..35, t = 27 gives 28 and t = 35 gives 63.
    for (std::uint64_t u = t + 1;; ++u) {
        if (u % 36 >= lo && u % 36 <= hi) return u;
    }
}

TEST(AdpcmSlots, ReadsLandOnCycleTicks27To35AndWritesOn9To26) {
    std::uint64_t longest_read = 0;
    std::uint64_t longest_write = 0;
    // Both bases are multiples of 36, so m is the position in the cycle near the start and far
    // into a run alike.
    for (std::uint64_t base : {std::uint64_t{36000}, std::uint64_t{7} * 36 * 1000003}) {
        for (std::uint64_t m = 0; m < 36; ++m) {
            SCOPED_TRACE(testing::Message() << "base " << base << " position " << m);
            Adpcm a = attached();
            a.master_ticks = base + m;
            a.read(10);
            EXPECT_EQ(a.read_deadline, first_slot_after(base + m, 27, 35));
            // The read is still pending here, so this also shows that the two deadlines are held
            // separately.
            a.write(10, 0x5A, nullptr);
            EXPECT_EQ(a.write_deadline, first_slot_after(base + m, 9, 26));
            EXPECT_TRUE(a.events_after_clock() && a.events_within_waits());
            longest_read = std::max(longest_read, a.read_deadline - a.master_ticks);
            longest_write = std::max(longest_write, a.write_deadline - a.master_ticks);
        }
    }
    // The longest waits a pending slot may show.
    EXPECT_EQ(longest_read, Adpcm::longest_read_wait_ticks);
    EXPECT_EQ(longest_write, Adpcm::longest_write_wait_ticks);
    // The cases worked by hand.
    EXPECT_EQ(adpcm_detail::read_slot(35), 63u);
    EXPECT_EQ(adpcm_detail::read_slot(27), 28u);
    EXPECT_EQ(adpcm_detail::write_slot(26), 45u);
}

TEST(AdpcmSlots, PortReadReturnsThePreviouslyFetchedByteAndStatusShowsPendingSlots) {
    Adpcm a = attached();
    a.ram[0x1233] = 0x11;
    a.ram[0x1234] = 0x22;
    a.write(8, 0x34, nullptr);
    a.write(9, 0x12, nullptr);
    a.write(13, 0x08, nullptr);  // read address = address - 1
    EXPECT_EQ(a.read_address, 0x1233);
    a.write(13, 0x00, nullptr);
    EXPECT_EQ(a.read(10), 0x00);  // nothing fetched yet
    EXPECT_EQ(a.read(12) & 0x80, 0x80);
    // At its slot the byte at 0x1233 enters the read buffer and the address steps to 0x1234; the
    // next port read returns that byte and books another fetch.
    a.advance_to(a.read_deadline, nullptr);
    EXPECT_EQ(a.read(12) & 0x80, 0);  // the slot has come
    EXPECT_EQ(a.read(10), 0x11);
    a.advance_to(a.read_deadline, nullptr);
    EXPECT_EQ(a.read(10), 0x22);
    // The third request's slot has not come yet.
    EXPECT_EQ(a.read_address, 0x1235);
    // Three data reads and two status reads: polling port 12 counts too.
    EXPECT_EQ(a.reads, 5u);
}

TEST(AdpcmSlots, ASecondWriteBeforeItsSlotReplacesTheFirst) {
    Adpcm a = attached();
    a.write(13, 0x03, nullptr);  // write address = address (0)
    a.write(13, 0x00, nullptr);
    // Both writes happen at tick 10 and the next write slot is tick 11, so the first byte is still
    // waiting when the second arrives.
    a.master_ticks = 10;
    a.write(10, 0xAA, nullptr);
    a.write(10, 0xBB, nullptr);
    EXPECT_EQ(a.read(12) & 0x04, 0x04);
    a.advance_to(100, nullptr);
    EXPECT_EQ(a.ram[0], 0xBB);
    EXPECT_EQ(a.ram[1], 0x00);
    // One slot was used, so the address and the length each move by one, not two.
    EXPECT_EQ(a.write_address, 1);
    EXPECT_EQ(a.length, 1u);
}

TEST(AdpcmDecoder, PlaysTheReferenceSequenceWithTheTwelveBitWrap) {
    // Twelve bytes give 24 samples, high nibble first: 0x80 steps down to 2046, then back up to
    // 2048. The wrap shows later, where 495 - 2910 = -2415 becomes 1681.
    const std::vector<std::uint8_t> bytes = {0x80, 0x77, 0x77, 0x07, 0xFF, 0xFF, 0xFF, 0xF8, 0x12, 0x34, 0xCD, 0xEF};
    // From reference/audio_reference.py.
    const std::vector<std::uint16_t> expected = {2046, 2048, 2078, 2141, 2277, 2570, 2612, 3186,
                                                 1953, 3405, 495,  1681, 2867, 4053, 1143, 949,
                                                 1477, 2278, 3297, 393,  3047, 913,  2487, 3673};
    Adpcm a = attached();
    std::copy(bytes.begin(), bytes.end(), a.ram.begin() + 0x100);
    a.write(9, 0x01, nullptr);
    a.write(13, 0x0C, nullptr);  // read address = 0x100 exactly
    a.write(13, 0x20, nullptr);  // play
    EXPECT_TRUE(a.play_pending);
    std::vector<std::uint16_t> values;
    const std::uint64_t period = a.sample_period();
    // The period is in 1/65536 ticks, here about 669 ticks a sample.
    EXPECT_EQ(period, 43848429u);
    while (values.size() < expected.size()) {
        const std::uint64_t before = a.samples;
        // Single-tick steps are far shorter than a sample, so no value can be skipped between two
        // looks at the counter.
        a.advance_to(a.master_ticks + 1, nullptr);
        if (a.samples != before) values.push_back(a.value);
    }
    EXPECT_EQ(values, expected);
    EXPECT_EQ(a.read_address, 0x100 + bytes.size());
    // Played past the end: the 17-bit length wrapped below zero.
    EXPECT_EQ(a.length, 0x20000u - bytes.size());
    EXPECT_TRUE(a.playing);
    EXPECT_EQ(a.last_nibble, 0xF);
}

TEST(AdpcmDecoder, RateFifteenPlays32100SamplesASecond) {
    Adpcm a = attached();
    a.write(13, 0x20, nullptr);
    // Sample n falls on tick ceil(n * P / 65536): the 32100th a fraction
    // of a tick after one emulated second.
    a.advance_to(21477273, nullptr);
    EXPECT_EQ(a.samples, 32099u);
    a.advance_to(21477274, nullptr);
    EXPECT_EQ(a.samples, 32100u);
    a.write(14, 0, nullptr);
    // Rate 0 is sixteen times slower, but its period is rounded on its own: 16 x 43848429 would be
    // 701574864.
    EXPECT_EQ(a.sample_period(), 701574860u);
}

TEST(AdpcmDecoder, StopAtEndWithZeroLengthStopsAtOnceAndPassingOneSetsTheEndFlag) {
    Adpcm a = attached();
    a.write(13, 0x60, nullptr);
    EXPECT_FALSE(a.playing);
    EXPECT_FALSE(a.play_pending);

    Adpcm b = attached();
    b.write(8, 2, nullptr);
    b.write(13, 0x10, nullptr);  // length = address = 2
    EXPECT_EQ(b.length, 2u);
    // This write also drops bit 4; while it is held the length would be reloaded instead of
    // counting down. The loops below step 700 ticks, just over one sample, so they stop at exactly
    // 4 and 6 samples.
    b.write(13, 0x20, nullptr);
    while (b.samples < 4) b.advance_to(b.master_ticks + 700, nullptr);
    EXPECT_TRUE(b.end_irq);
    EXPECT_EQ(b.length, 0u);
    while (b.samples < 6) b.advance_to(b.master_ticks + 700, nullptr);
    // The third byte takes the length from 0 to -1 in 17 bits. Bit 6 is clear, so the end does not
    // stop playback.
    EXPECT_EQ(b.length, 0x1FFFFu);
    EXPECT_TRUE(b.half_irq == false);
}

TEST(AdpcmControl, RegisterEffects) {
    CdControl cd;
    // A bit that is not the unit's own; it has to survive both the raising and the clearing of the
    // ADPCM flags.
    cd.irq_active = 0x40;
    Adpcm a = attached();
    a.write(8, 0x10, &cd);
    a.write(9, 0x20, &cd);
    a.write(13, 0x02, &cd);
    // Bit 1 loads the write address on its rising edge, one below the address while bit 0 is
    // clear: 0x2010 - 1 = 0x200F.
    EXPECT_EQ(a.write_address, 0x200F);
    a.write(13, 0x03, &cd);  // no rising edge: unchanged
    EXPECT_EQ(a.write_address, 0x200F);
    a.write(13, 0x04, &cd);
    a.write(13, 0x0C, &cd);
    EXPECT_EQ(a.read_address, 0x2010);

    // Bit 4 held copies the address into the length at every step and keeps
    // slots from counting.
    a.write(13, 0x10, &cd);
    EXPECT_EQ(a.length, 0x2010u);
    a.write(10, 1, &cd);
    a.read(10);
    a.advance_to(200, &cd);
    EXPECT_EQ(a.length, 0x2010u);
    EXPECT_EQ(a.read_address, 0x2011);
    EXPECT_EQ(a.write_address, 0x2010);

    // The end flag reaches the drive's interrupt status beside its own bits.
    a.end_irq = true;
    a.half_irq = true;
    a.update_irq(&cd);
    EXPECT_EQ(cd.irq_active, 0x4C);

    // Reset, and again at every write while bit 7 stays set.
    a.write(13, 0xA0, &cd);
    EXPECT_EQ(a.address, 0);
    EXPECT_EQ(a.length, 0u);
    EXPECT_TRUE(a.playing);
    EXPECT_EQ(a.value, 2048);
    EXPECT_EQ(cd.irq_active, 0x40);
    a.write(8, 0x55, &cd);
    EXPECT_EQ(a.address, 0);

    a.write(13, 0x00, &cd);
    EXPECT_FALSE(a.playing);
    EXPECT_EQ(a.read(13), 0x00);
    EXPECT_EQ(a.read(14), 15);
    EXPECT_EQ(a.read(9), 0);
}

TEST(AdpcmControl, Faults) {
    Adpcm a = attached();
    EXPECT_EQ(fault_text([&] { a.read(8); }), "unsupported ADPCM read port");
    EXPECT_EQ(fault_text([&] { a.write(15, 0, nullptr); }), "unsupported ADPCM write port");
    EXPECT_EQ(fault_text([&] { a.write(11, 1, nullptr); }), "ADPCM DMA requires a clocked CD transport source");
    // A refused write is not counted, whereas the refused read is.
    EXPECT_EQ(a.writes, 0u);
    EXPECT_EQ(a.reads, 1u);
    a.write(11, 0x04, nullptr);  // no DMA bit: accepted
    EXPECT_EQ(a.dma, 0x04);

    // This tick is at position 12 of the cycle, so the next read slot lies 15 ticks on, past the 3
    // that are left. The fault must leave no deadline behind.
    a.master_ticks = UINT64_MAX - 3;
    EXPECT_EQ(fault_text([&] { a.read(10); }), "ADPCM clock overflow");
    EXPECT_EQ(a.read_deadline, 0u);
    EXPECT_EQ(fault_text([&] { a.advance_to(5, nullptr); }), "CPU/ADPCM clock regression");

    Adpcm b = attached();
    b.write(13, 0x20, nullptr);
    // 2^40 ticks would hold about 1.6 thousand million samples; the advance stops after a million
    // events.
    EXPECT_EQ(fault_text([&] { b.advance_to(std::uint64_t{1} << 40, nullptr); }),
              "ADPCM event budget exceeded for one clock advance");
    EXPECT_EQ(b.samples, 1000000u);

    CdControl cd;
    cd.enabled = cd.scsi.enabled = true;
    cd.scsi.master_ticks = 10;
    Adpcm c = attached();
    EXPECT_EQ(fault_text([&] { c.advance_to(20, &cd); }), "CD advanced ahead of ADPCM event clock");
}

TEST(AdpcmDma, ReadSixFillsRamWithTheSectorBytesAtTheirSlots) {
    auto disc = std::make_shared<FakeDisc>(make_toc(1000));
    Host h(disc);
    Adpcm a = attached();
    a.write(13, 0x03, &h.cd);  // write address 0
    a.write(13, 0x00, &h.cd);
    h.select();
    h.send({0x08, 0, 0, 12, 1, 0});
    // Brings the unit level with the drive; a drive clock ahead of it faults.
    a.master_ticks = h.now();
    // Wait for the first data byte on the bus.
    while ((h.cd.scsi.signals & 0x5A) != 0x48) a.advance_to(a.master_ticks + 50, &h.cd);
    // Stop exactly at the offer.
    ASSERT_TRUE(h.cd.scsi.response_length != 0);

    Adpcm probe = a;
    const std::uint64_t offered_by = a.master_ticks;
    a.write(11, 0x03, &h.cd);
    EXPECT_EQ(a.dma, 0x03);
    // An advance of zero ticks still looks at the bus, and that is what books the first fetch.
    a.advance_to(a.master_ticks, &h.cd);
    EXPECT_EQ(a.dma_deadline, offered_by + Adpcm::dma_fetch_delay_ticks);
    a.advance_to(offered_by + 35, &h.cd);
    EXPECT_EQ(a.dma_bytes, 0u);
    a.advance_to(offered_by + 36, &h.cd);
    EXPECT_EQ(a.dma_bytes, 1u);
    // The fetched byte is not in RAM yet: it waits for a write slot like a port write.
    EXPECT_EQ(a.write_deadline, adpcm_detail::write_slot(offered_by + 36));

    // The iteration limit ends the test if the transfer stalls; bit 0 clears itself when the
    // transfer is over.
    for (int i = 0; i < 2000 && (a.dma & 1) != 0; ++i) a.advance_to(a.master_ticks + 5000, &h.cd);
    // Leaves time for the last byte's write slot, at most 19 ticks away.
    a.advance_to(a.master_ticks + 100, &h.cd);
    EXPECT_EQ(a.dma & 1, 0);
    EXPECT_EQ(a.dma_bytes, 2048u);
    EXPECT_EQ(a.write_address, 2048);
    for (std::uint32_t i = 0; i < 2048; ++i) {
        ASSERT_EQ(a.ram[i], fake_sector_byte(12, i)) << "byte " << i;
    }
    // The copy taken before the DMA write shares no state with the running unit.
    EXPECT_EQ(probe.dma_bytes, 0u);
}

TEST(AdpcmDma, ADriveThatDetachesWhileAFetchIsDueFaults) {
    auto disc = std::make_shared<FakeDisc>(make_toc(1000));
    Host h(disc);
    Adpcm a = attached();
    h.select();
    h.send({0x08, 0, 0, 3, 1, 0});
    a.master_ticks = h.now();
    while ((h.cd.scsi.signals & 0x5A) != 0x48) a.advance_to(a.master_ticks + 50, &h.cd);
    a.write(11, 0x01, &h.cd);
    a.advance_to(a.master_ticks, &h.cd);
    ASSERT_NE(a.dma_deadline, 0u);
    // Passing null at the deadline stands for the drive going away; the booked fetch must fault
    // rather than be dropped.
    EXPECT_EQ(fault_text([&] { a.advance_to(a.dma_deadline, nullptr); }), "ADPCM DMA source detached during transfer");
}

}  // namespace
}  // namespace kov::test
