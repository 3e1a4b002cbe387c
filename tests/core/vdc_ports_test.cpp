// Video display controller ports, VRAM transfers in both access profiles,
// the processor's slot wait, ST0-ST2 timing and the two DMA channels.
#include <gtest/gtest.h>

#include "core/bus.hpp"
#include "platform/fault.hpp"
#include "tests/core/support/video_machine.hpp"

namespace kov {
namespace {

using test::set_vdc_register;

// Drives the video display controller through its ports, its clock and its public fields, and
// checks the results against exact counts. This fixture turns queued access off, so a transfer is
// done at once; QueuedVdc leaves a read waiting at a known tick, and SatbDma fills a table in VRAM
// and runs whole frames. Setup order matters: video is enabled before registers are written, and
// the raster is started after the timing is set. Words go low byte first, because the high byte is
// what sets off a transfer or a copy.
struct ImmediateVdc : ::testing::Test {
    Bus bus;
    void SetUp() override {
        bus.enable_video();
        bus.vdc.queued_access = false;
    }
};

TEST_F(ImmediateVdc, StatusReadReturnsLatchedBitsThenOnlyBusy) {
    bus.vdc.status = 0x25;
    bus.vdc.irq1 = true;
    bus.vdc.pending_write = true;  // busy shows through even when not latched
    // The latched 0x25 and the busy bit 0x40 make 0x65. Reading clears the latched bits and the
    // interrupt line, while the write still pending keeps 0x40 in the second read.
    EXPECT_EQ(bus.vdc.read(0), 0x65);
    EXPECT_FALSE(bus.vdc.irq1);
    EXPECT_EQ(bus.vdc.read(0), 0x40);
    EXPECT_EQ(bus.vdc.reads, 2u);
}

TEST_F(ImmediateVdc, WordWriteStoresAndAdvancesByIncrement) {
    struct Row {
        std::uint16_t cr;
        std::uint16_t next;
    };
    // Each row pairs a control value with the address expected after one write from address 0,
    // which is the step itself: 1, 32, 64 or 128.
    for (const Row row : {Row{0x0000, 1}, Row{0x0800, 32}, Row{0x1000, 64}, Row{0x1800, 128}}) {
        SCOPED_TRACE(row.cr);
        set_vdc_register(bus, 5, row.cr);
        set_vdc_register(bus, 0, 0x0000);
        const std::uint64_t changes = bus.vdc.vram_changes;
        // Adding the control value makes each row's word differ from the one already at address 0,
        // so each write counts as a change.
        set_vdc_register(bus, 2, static_cast<std::uint16_t>(0x1234 + row.cr));
        EXPECT_EQ(bus.vdc.vram[0], 0x1234 + row.cr);
        EXPECT_EQ(bus.vdc.registers[0], row.next);
        EXPECT_EQ(bus.vdc.vram_changes, changes + 1);
    }
    // Storing the word an address already holds is not a change.
    set_vdc_register(bus, 0, 0x0000);
    set_vdc_register(bus, 2, bus.vdc.vram[0]);
    // The four rows made four changes and the repeated word adds none. The address still advances,
    // by the 128 left over from the last row.
    EXPECT_EQ(bus.vdc.vram_changes, 4u);
    EXPECT_EQ(bus.vdc.registers[0], 128);
}

TEST_F(ImmediateVdc, AddressesAboveVramReadTheLatchAndDropWrites) {
    bus.vdc.vram[5] = 0xBEEF;
    set_vdc_register(bus, 1, 0x0005);
    // Writing the high byte of register 1 starts the fetch, so the buffer is full before any data
    // port is read.
    EXPECT_EQ(bus.vdc.read_buffer, 0xBEEF);
    set_vdc_register(bus, 1, 0x8000);
    // There is no word at 0x8000, so the buffer keeps 0xBEEF from the fetch before.
    EXPECT_EQ(bus.vdc.read(2), 0xEF);
    EXPECT_EQ(bus.vdc.read(3), 0xBE);
    // One step in all: the fetch advanced the address, and reading both bytes with register 1
    // still selected did not advance it again.
    EXPECT_EQ(bus.vdc.registers[1], 0x8001);
    set_vdc_register(bus, 0, 0x8000);
    set_vdc_register(bus, 2, 0x1111);
    // The write is dropped, yet the address moves on as it would for a stored word.
    EXPECT_EQ(bus.vdc.vram_changes, 0u);
    EXPECT_EQ(bus.vdc.registers[0], 0x8001);
}

TEST_F(ImmediateVdc, DataPortReadWithVrrSelectedFetchesTheNextWord) {
    bus.vdc.vram[0x40] = 0x0102;
    bus.vdc.vram[0x41] = 0x0304;
    set_vdc_register(bus, 1, 0x0040);
    // Register 2 must be selected for the reads to go on through VRAM. The high-byte read then
    // fetches the word at 0x41, so the order is low byte first.
    bus.write_vdc(0, 2);
    EXPECT_EQ(bus.vdc.read(2), 0x02);
    EXPECT_EQ(bus.vdc.read(3), 0x01);
    EXPECT_EQ(bus.vdc.read_buffer, 0x0304);
}

TEST_F(ImmediateVdc, RegisterMasksAndMissingRegisters) {
    constexpr std::uint16_t masks[20] = {0xFFFF, 0xFFFF, 0xFFFF, 0x0000, 0x0000, 0x1FFF, 0x03FF, 0x03FF, 0x01FF, 0x00FF,
                                         0x7F1F, 0x7F7F, 0xFF1F, 0x01FF, 0x00FF, 0x001F, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
    // Starts at 3 because registers 0 to 2 take part in VRAM transfers, where a write also moves
    // an address or stores a word.
    for (std::uint8_t r = 3; r < 20; ++r) {
        if (r == 5 || r == 18) continue;  // CR's increment and a DMA start are tested elsewhere
        set_vdc_register(bus, r, 0xFFFF);
        EXPECT_EQ(bus.vdc.registers[r], masks[r]) << int(r);
    }
    const auto before = bus.vdc;
    for (std::uint8_t r = 20; r < 32; ++r) set_vdc_register(bus, r, 0xFFFF);
    // Twelve registers at three port writes each add 36 to the counter, though no register value
    // changes.
    EXPECT_EQ(bus.vdc.writes, before.writes + 12 * 3);
    EXPECT_EQ(bus.vdc.registers, before.registers);
}

TEST(VdcDma, TriggerWithoutDmaProfileIsRefusedBeforeStoring) {
    Bus bus;
    bus.enable_video_timing();
    for (std::uint8_t r : {18, 19}) {
        bus.write_vdc(0, r);
        // The low byte is stored as usual; the high byte is the trigger. After the refusal the
        // register must still read 0x0034 and the write counter must not have moved.
        bus.write_vdc(2, 0x34);
        const std::uint64_t writes = bus.vdc.writes;
        // The inner handler checks the message and throws again, so that EXPECT_THROW still sees
        // the fault.
        EXPECT_THROW(
            try { bus.write_vdc(3, 0x12); } catch (const Fault& f) {
                EXPECT_STREQ(f.what(), "VDC DMA trigger is not implemented");
                throw;
            },
            Fault);
        EXPECT_EQ(bus.vdc.registers[r], 0x0034);
        EXPECT_EQ(bus.vdc.writes, writes);
    }
}

TEST(VdcPorts, DisabledControllerRefusesStores) {
    Bus bus;
    Cpu cpu;
    EXPECT_THROW(bus.write_vdc(0, 1), Fault);
    EXPECT_THROW(bus.write_vdc(cpu, 0, 1), Fault);
}

// A queued read issued at tick 0 of a line outside the display, at divider 4.
struct QueuedVdc : ::testing::Test {
    Bus bus;
    void SetUp() override {
        bus.enable_video();
        test::standard_timing(bus);
        bus.vdc.enable_raster();
        bus.vdc.advance(1365, bus.vce);  // line 1, tick 0, vertical start wait
        ASSERT_EQ(bus.vdc.line, 1u);
        ASSERT_EQ(bus.vdc.v_state, 0u);
        set_vdc_register(bus, 1, 0x0040);  // MARR high byte issues the read
        ASSERT_TRUE(bus.vdc.pending_read);
    }
};

TEST_F(QueuedVdc, ReadTakesTheFirstEvenDotEightDotsIntoTheSyncPhase) {
    // Set after the read was issued, which works because VRAM is looked at when the slot comes and
    // not when the address is written.
    bus.vdc.vram[0x40] = 0xCAFE;
    EXPECT_EQ(bus.vdc.delay, 24);
    EXPECT_EQ(bus.vdc.status & 0x40, 0x40);
    std::uint32_t completed_at = 0;
    std::uint32_t delay_out_at = 0;
    // Advances in steps of 3 ticks and records the tick each step starts from; a completed_at of 0
    // means "not yet".
    for (std::uint32_t start = 0; start < 60 && completed_at == 0; start += 3) {
        ASSERT_EQ(bus.vdc.hclock, start);
        bus.vdc.advance(3, bus.vce);
        if (delay_out_at == 0 && bus.vdc.delay == 0) delay_out_at = start;
        if (!bus.vdc.pending_read) completed_at = start;
    }
    // The delay of 24 runs out in the step from 21 to 24.
    EXPECT_EQ(delay_out_at, 21u);
    // At four ticks a dot, tick 33 lies in dot 8, while the step before it starts at tick 30,
    // still in dot 7.
    EXPECT_EQ(completed_at, 33u);
    EXPECT_EQ(bus.vdc.read_buffer, 0xCAFE);
    EXPECT_EQ(bus.vdc.status & 0x40, 0);
}

TEST_F(QueuedVdc, ProcessorReadingMeanwhileStallsInThreeTickSteps) {
    bus.vdc.vram[0x40] = 0xCAFE;
    Cpu cpu;
    // Bank 0xFF is the I/O bank, so logical 0x0003 reaches port 3 of the controller.
    cpu.mpr[0] = 0xFF;
    // The fixture has already run the controller for a line, so the processor's clock is brought
    // level with it; otherwise the read would start from different times on the two sides.
    cpu.ticks = bus.vdc.master_ticks;
    // Port 3 read: one cycle (3 ticks) first, then 3-tick stalls until the
    // slot at tick 33 has been passed (tick 36).
    EXPECT_EQ(bus.read(cpu, 0x0003), 0xCA);
    // One cycle of 3 ticks and then eleven stalls of 3 make up the 36 ticks below.
    EXPECT_EQ(cpu.vdc_wait_ticks, 33u);
    EXPECT_EQ(bus.vdc.hclock, 36u);
}

TEST_F(QueuedVdc, UnclockedDataAccessWhilePendingIsRefused) {
    const auto reads = bus.vdc.reads;
    // This overload has no processor to stall, so it throws, and does so before the access is
    // counted.
    EXPECT_THROW(bus.vdc.read(2), Fault);
    EXPECT_EQ(bus.vdc.reads, reads);
    const auto writes = bus.vdc.writes;
    EXPECT_THROW(bus.vdc.write(2, 0), Fault);
    EXPECT_EQ(bus.vdc.writes, writes);
    bus.vdc.write(0, 5);  // selecting a register is not a data access
    bus.vdc.write(2, 0);  // and CR is no VRAM transfer register
}

TEST(VdcStores, St0St1St2CostFiveCyclesInEitherProfile) {
    Bus bus;
    bus.enable_video();
    Cpu cpu;
    bus.vdc.queued_access = false;
    // With immediate access all five cycles come back as the return value and the processor's
    // counter stays at 0.
    EXPECT_EQ(bus.write_vdc(cpu, 0, 5), 5u);
    EXPECT_EQ(cpu.cycles, 0u);
    bus.vdc.queued_access = true;
    // With queued access three cycles are already charged to the processor and two are returned,
    // again five in all.
    EXPECT_EQ(bus.write_vdc(cpu, 2, 0x40), 2u);
    EXPECT_EQ(cpu.cycles, 3u);
    EXPECT_EQ(bus.vdc.registers[5], 0x40);
    // The controller has been run up to the processor's present time.
    EXPECT_EQ(bus.vdc.master_ticks, cpu.ticks);
}

TEST(VdcSlots, SlotRuleCases) {
    struct Row {
        const char* name;
        std::uint32_t hclock;
        std::uint16_t mwr;
        std::uint32_t h_state;
        std::uint32_t satb_pending;
        std::uint32_t sprites;
        bool slot;
    };
    // Display line with the fetch window at ticks 128..1216 (divider 4).
    const Row rows[] = {
        {"window k=0", 128, 0, 1, 0, 0, false},
        {"window k=1 mode 0", 132, 0, 1, 0, 0, true},
        {"window k=2 mode 0", 136, 0, 1, 0, 0, false},
        {"window k=3 mode 1", 140, 1, 1, 0, 0, true},
        {"window k=4 mode 2", 144, 2, 1, 0, 0, true},
        {"window k=5 mode 1", 148, 1, 1, 0, 0, false},
        {"window mode 3", 140, 3, 1, 0, 0, false},
        {"window mode 3 later", 900, 3, 1, 0, 0, false},
        {"after window odd dot", 1220, 3, 2, 0, 0, false},
        {"after window even dot", 1224, 3, 2, 0, 0, true},
        {"sprite fetch 2 cells x 4 dots", 1240, 0, 2, 0, 2, false},
        {"sprite fetch done", 1248, 0, 2, 0, 2, true},
        {"SATB DMA running", 1224, 0, 2, 4, 0, false},
    };
    // Inside the window, k is (hclock - 128) / 4, so tick 140 is k = 3. After it, dots count from
    // 1216: tick 1220 is dot 1 and closed, 1224 is dot 2 and open. Two sprite cells of four dots
    // take 32 ticks, which keeps 1240 closed although its dot is even and opens 1248.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new controller with its fields set by hand, so each row tests the slot rule without
        // running the raster to that point.
        Vdc vdc;
        vdc.enabled = true;
        vdc.raster_enabled = true;
        vdc.v_state = 1;
        vdc.frame_line = 100;
        vdc.fetch_start = 128;
        vdc.fetch_end = 1216;
        vdc.hclock = row.hclock;
        vdc.latched_mwr = row.mwr;
        vdc.h_state = row.h_state;
        vdc.satb_pending = row.satb_pending;
        vdc.sprite_row_count = row.sprites;
        vdc.latched_cr = 0x40;
        EXPECT_EQ(vdc.cpu_vram_slot_available(3), row.slot);
    }
}

TEST(VdcDma, VramCopyOfOneWordCountingDown) {
    Bus bus;
    bus.enable_video();
    bus.vdc.queued_access = false;
    bus.vdc.vram[0x100] = 0xAAAA;
    set_vdc_register(bus, 15, 0x000E);  // both addresses count down, end interrupt on
    set_vdc_register(bus, 16, 0x0100);
    set_vdc_register(bus, 17, 0x0200);
    // A length of 0 still moves one word; writing the high byte starts the copy, so the addresses
    // and control must be in place first.
    set_vdc_register(bus, 18, 0x0000);
    EXPECT_EQ(bus.vdc.vram_dma_pending, 4u);
    // The processor gets no slot while the copy is running.
    EXPECT_FALSE(bus.vdc.cpu_vram_slot_available(3));
    // A word takes four dots, sixteen ticks here. Twelve ticks leave the target untouched and the
    // next four complete it.
    bus.vdc.advance(12, bus.vce);  // three dots
    EXPECT_EQ(bus.vdc.vram[0x200], 0);
    bus.vdc.advance(4, bus.vce);
    EXPECT_EQ(bus.vdc.vram[0x200], 0xAAAA);
    EXPECT_EQ(bus.vdc.registers[16], 0x00FF);
    EXPECT_EQ(bus.vdc.registers[17], 0x01FF);
    // The length drops below zero after the last word and wraps to 0xFFFF.
    EXPECT_EQ(bus.vdc.registers[18], 0xFFFF);
    EXPECT_EQ(bus.vdc.dma_words, 1u);
    EXPECT_EQ(bus.vdc.status & 0x10, 0x10);
    EXPECT_TRUE(bus.vdc.irq1);
}

TEST(VdcDma, VramCopyOfSeveralWordsCountingUp) {
    Bus bus;
    bus.enable_video();
    bus.vdc.queued_access = false;
    for (int i = 0; i < 3; ++i) bus.vdc.vram[0x10 + i] = static_cast<std::uint16_t>(0x100 + i);
    bus.vdc.vram[0x21] = 0x101;  // already holds its word: moved, not changed
    set_vdc_register(bus, 16, 0x0010);
    set_vdc_register(bus, 17, 0x0020);
    // A length of 2 means three words, hence twelve dots of four ticks below. Register 15 is left
    // alone, so both addresses count up.
    set_vdc_register(bus, 18, 0x0002);
    bus.vdc.advance(12 * 4, bus.vce);
    EXPECT_EQ(bus.vdc.vram[0x20], 0x100);
    EXPECT_EQ(bus.vdc.vram[0x21], 0x101);
    EXPECT_EQ(bus.vdc.vram[0x22], 0x102);
    // Changes and moved words are counted apart: three words move, but one target already held its
    // value.
    EXPECT_EQ(bus.vdc.vram_changes, 2u);
    EXPECT_EQ(bus.vdc.dma_words, 3u);
    EXPECT_EQ(bus.vdc.status & 0x10, 0);  // end interrupt not enabled
}

// Runs with the standard timing and a known table in the last 256 words of VRAM. The values i * 3
// + 1 are all different and never 0, so a missing or misplaced word shows up.
struct SatbDma : ::testing::Test {
    Bus bus;
    void SetUp() override {
        bus.enable_video();
        bus.vdc.queued_access = false;
        test::standard_timing(bus);
        set_vdc_register(bus, 5, 0x0008);  // vertical-blank interrupt counts the blanks
        bus.vdc.enable_raster();
        for (std::uint32_t i = 0; i < 256; ++i) bus.vdc.vram[0x7F00 + i] = static_cast<std::uint16_t>(i * 3 + 1);
    }
};

TEST_F(SatbDma, RequestedTwiceCopiesOnceAtTheNextBlank) {
    set_vdc_register(bus, 19, 0x7F00);
    set_vdc_register(bus, 19, 0x7F00);
    bus.vdc.advance(3 * test::frame_ticks_262, bus.vce);
    // At least two blanks must pass, or the count of 256 words could not show that the second
    // blank copied nothing.
    EXPECT_GE(bus.vdc.vblank_events, 2u);
    EXPECT_EQ(bus.vdc.satb_words, 256u);
    for (std::uint32_t i = 0; i < 256; ++i) ASSERT_EQ(bus.vdc.satb[i], i * 3 + 1) << i;
    EXPECT_EQ(bus.vdc.status & 0x08, 0);
}

TEST_F(SatbDma, RepeatBitCopiesAtEveryBlankAndSignalsTheEnd) {
    set_vdc_register(bus, 15, 0x0011);
    // Stored straight into the register and not through the ports, so that no single copy is
    // requested and the repeat bit alone causes the copies.
    bus.vdc.registers[19] = 0x7F00;
    bus.vdc.advance(3 * test::frame_ticks_262, bus.vce);
    EXPECT_GE(bus.vdc.vblank_events, 2u);
    // Holds only if the last copy has also finished by the end of the run.
    EXPECT_EQ(bus.vdc.satb_words, 256u * bus.vdc.vblank_events);
    EXPECT_EQ(bus.vdc.satb[255], 255u * 3 + 1);
    EXPECT_EQ(bus.vdc.status & 0x08, 0x08);
}

TEST(VdcDma, SatbWordsArriveOneEveryFourDots) {
    Vdc vdc;
    vdc.dma_enabled = true;
    vdc.registers[19] = 0x0010;
    for (std::uint32_t i = 0; i < 256; ++i) vdc.vram[0x10 + i] = static_cast<std::uint16_t>(0x8000 | i);
    vdc.satb_requested = true;
    // Called directly in place of a real vertical blank; the 256 words at four dots each give the
    // 1024 pending dots.
    vdc.vblank_dma();
    EXPECT_EQ(vdc.satb_pending, 1024u);
    for (int d = 0; d < 3; ++d) vdc.dma_tick();
    EXPECT_EQ(vdc.satb_words, 0u);
    vdc.dma_tick();
    EXPECT_EQ(vdc.satb_words, 1u);
    EXPECT_EQ(vdc.satb[0], 0x8000);
    // Four dots have gone by, so 1020 more bring the remaining 255 words.
    for (int d = 0; d < 1020; ++d) vdc.dma_tick();
    EXPECT_EQ(vdc.satb_words, 256u);
    EXPECT_EQ(vdc.satb[255], 0x80FF);
    // The copy leaves its last word in the VRAM latch but does not touch the processor's read
    // buffer.
    EXPECT_EQ(vdc.vram_latch, 0x80FF);
    EXPECT_EQ(vdc.read_buffer, 0);
}

}  // namespace
}  // namespace kov
