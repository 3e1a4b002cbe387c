// Video display controller raster: line events at their dots, frame length,
// interrupts, the colour encoder's timing writes, sprite evaluation, and the
// fast advance held to the plain per-dot advance.
#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

#include "tests/support/fault_text.hpp"
#include "core/bus.hpp"
#include "core/vce.hpp"
#include "platform/fault.hpp"
#include "tests/core/support/video_machine.hpp"
#include "tests/support/machine_state.hpp"

namespace kov {
namespace {

using test::set_vdc_register;

using test::fault_text;

// Dot numbers count from 1 at the start of the line, and -1 means the event was not seen on it.
// The state at the end is the one after the last dot that still belonged to the line.
struct LineTrace {
    int y_latch = -1, x_latch = -1, blank_check = -1, display = -1, compare = -1, end_wait = -1;
    std::uint32_t state_at_end = 0;
};

// Steps one whole line dot by dot from its tick 0 and notes when each event runs.
LineTrace trace_line(Bus& bus) {
    Vdc& v = bus.vdc;
    // Dots are counted from here, so a caller must stop exactly on a line boundary or every number
    // in the trace shifts.
    EXPECT_EQ(v.hclock, 0u);
    LineTrace t;
    const std::uint32_t start_line = v.line;
    std::uint32_t raster = v.raster_line;
    std::uint32_t prev_event = v.line_event;
    // Each pass advances one dot. At divider 4 the line holds 341 whole dots and one spare tick,
    // so the 342nd pass crosses into the next line. The break drops that pass before it can
    // overwrite the trace with the new line's state.
    for (int d = 1; v.line == start_line; ++d) {
        v.advance(v.divider, bus.vce);
        if (v.line != start_line) break;
        if (t.y_latch < 0 && v.video_output.y_latch_tick >= 0) t.y_latch = d;
        if (t.x_latch < 0 && v.video_output.x_latch_tick >= 0) t.x_latch = d;
        // A pending event 3 is the blank check. It has no field of its own to watch, so it is
        // recognised by the pending event going from 3 back to 0 between two dots.
        if (t.blank_check < 0 && prev_event == 3 && v.line_event == 0) t.blank_check = d;
        if (t.display < 0 && v.h_state == 1) t.display = d;
        if (t.compare < 0 && v.raster_line != raster) t.compare = d;
        if (t.end_wait < 0 && v.h_state == 2) t.end_wait = d;
        prev_event = v.line_event;
        t.state_at_end = v.h_state;
    }
    return t;
}

TEST(RasterEvents, DisplayLineEventsFallOnTheirDots) {
    Bus bus;
    bus.enable_video();
    test::standard_timing(bus);
    bus.vdc.enable_raster();
    bus.vdc.advance(100 * 1365, bus.vce);
    ASSERT_EQ(bus.vdc.v_state, 1u);
    EXPECT_EQ(bus.vdc.fetch_start, 128);
    // From 128 to 1216 is 1088 ticks, or 272 dots at 4 ticks each: 16 more than the 256 dots
    // between display start (48) and end wait (304).
    EXPECT_EQ(bus.vdc.fetch_end, 1216);
    const LineTrace t = trace_line(bus);
    EXPECT_EQ(t.y_latch, 12);
    EXPECT_EQ(t.x_latch, 14);
    EXPECT_EQ(t.blank_check, 20);
    EXPECT_EQ(t.display, 48);
    // The compare comes 14 dots before the display ends at dot 304, so the raster line has already
    // moved on while the last dots are being shown.
    EXPECT_EQ(t.compare, 290);
    EXPECT_EQ(t.end_wait, 304);
    EXPECT_EQ(t.state_at_end, 2u);  // the end wait is cut by the line end
}

TEST(RasterEvents, DefaultRegistersGiveTwoDisplayPhasesPerLine) {
    Bus bus;
    bus.enable_video();  // HSR 0, HDR 0x1F
    bus.vdc.advance(50 * 1365, bus.vce);
    const std::uint32_t raster = bus.vdc.raster_line;
    Vdc& v = bus.vdc;
    int second_display = -1;
    std::uint32_t prev_state = v.h_state;
    for (int d = 1; d <= 341; ++d) {
        v.advance(4, bus.vce);
        // The limit of 300 skips the display phase that starts earlier in the line, and the change
        // from state 0 to 1 catches the start itself, not a phase that is already running.
        if (d > 300 && second_display < 0 && prev_state == 0 && v.h_state == 1) second_display = d;
        prev_state = v.h_state;
    }
    v.advance(1, bus.vce);  // the line's last tick
    EXPECT_EQ(second_display, 312);
    // Each display phase brings its own compare, so two phases in one line move the raster line by
    // two.
    EXPECT_EQ(v.raster_line, raster + 2);
}

TEST(RasterFrames, A262LineFrameIs357630Ticks) {
    Bus bus;
    bus.enable_video();
    test::standard_timing(bus);
    // 262 lines of 1365 ticks are 357630. Stopping one tick short shows that the frame does not
    // end early, and the next tick must wrap the line and count the frame together.
    bus.vdc.advance(357629, bus.vce);
    EXPECT_EQ(bus.vdc.frames, 0u);
    EXPECT_EQ(bus.vdc.line, 261u);
    bus.vdc.advance(1, bus.vce);
    EXPECT_EQ(bus.vdc.frames, 1u);
    EXPECT_EQ(bus.vdc.line, 0u);
    EXPECT_EQ(bus.vdc.master_ticks, 357630u);
}

TEST(RasterFrames, ControlBit2Gives263LinesAndCannotShortenBehindTheLine) {
    Bus bus;
    bus.enable_video();
    bus.vdc.write_vce_control(0x04);
    EXPECT_EQ(bus.vdc.total_lines, 263u);
    bus.vdc.advance(262 * 1365, bus.vce);
    EXPECT_EQ(bus.vdc.frames, 0u);
    EXPECT_EQ(bus.vdc.line, 262u);
    EXPECT_EQ(fault_text([&] { bus.vdc.write_vce_control(0x00); }),
              "VCE frame-length change behind the current line is unsupported");
    // The refused write must leave the old length in place, otherwise the frame could not finish
    // normally below.
    EXPECT_EQ(bus.vdc.total_lines, 263u);
    bus.vdc.advance(1365, bus.vce);
    EXPECT_EQ(bus.vdc.frames, 1u);
    bus.vdc.write_vce_control(0x01);
    EXPECT_EQ(bus.vdc.divider, 3u);
    EXPECT_EQ(bus.vdc.total_lines, 262u);

    Vdc off;
    EXPECT_EQ(fault_text([&] { off.write_vce_control(0); }), "VCE timing profile is disabled");
}

TEST(RasterFrames, DotCountsPerLineByDivider) {
    // At divider 3 the line's 455th dot falls on its last tick (1365), with
    // the line end; at dividers 4 and 2 the last tick belongs to no dot.
    for (const auto& [control, dots] : {std::pair{0, 341u}, std::pair{1, 454u}, std::pair{2, 682u}}) {
        Bus bus;
        bus.enable_video();
        bus.vdc.write_vce_control(static_cast<std::uint8_t>(control));
        // Stopping one tick before the line end keeps the counter from being reset: 1364 / 4 =
        // 341, 1364 / 3 = 454 with 2 ticks left over, and 1364 / 2 = 682.
        bus.vdc.advance(1364, bus.vce);
        EXPECT_EQ(bus.vdc.dot, dots) << control;
    }
}

struct RasterInterrupts : ::testing::Test {
    Bus bus;
    void SetUp() override {
        bus.enable_video();
        test::standard_timing(bus);
    }
    // The control and compare registers are written before the raster is switched on, so its first
    // line already runs with them.
    void start(std::uint16_t cr, std::uint16_t rcr = 0) {
        set_vdc_register(bus, 5, cr);
        set_vdc_register(bus, 6, rcr);
        bus.vdc.enable_raster();
    }
};

TEST_F(RasterInterrupts, RasterCompareAt64FiresWhenTheDisplayBegins) {
    start(0x0004, 64);
    // Line 0 compares at dot 243 (its display starts at dot 1 after the
    // switch-on); lines 1..16 at dot 290. The 17th compare enters the display.
    bus.vdc.advance(16 * 1365 + 289 * 4, bus.vce);
    EXPECT_FALSE(bus.vdc.irq1);
    EXPECT_EQ(bus.vdc.v_state, 0u);
    bus.vdc.advance(4, bus.vce);
    EXPECT_TRUE(bus.vdc.irq1);
    EXPECT_EQ(bus.vdc.status & 0x04, 0x04);
    EXPECT_EQ(bus.vdc.v_state, 1u);
    EXPECT_EQ(bus.vdc.raster_line, 0u);
    EXPECT_EQ(bus.vdc.rcr_events, 1u);
}

TEST_F(RasterInterrupts, RasterCompareNeedsItsEnableBit) {
    start(0x0000, 64);
    // A full frame passes through the matching line. The event counter must stay at zero too, so
    // it counts enabled matches and not every match.
    bus.vdc.advance(test::frame_ticks_262, bus.vce);
    EXPECT_FALSE(bus.vdc.irq1);
    EXPECT_EQ(bus.vdc.rcr_events, 0u);
}

TEST_F(RasterInterrupts, VerticalBlankOncePerFrameAtTheBlankCheck) {
    start(0x0008);
    // The first frame after the switch-on has an irregular first line, so it is run off and its
    // interrupt acknowledged by the status read before anything is measured.
    bus.vdc.advance(test::frame_ticks_262, bus.vce);
    bus.vdc.read(0);
    // Display lines 17..256; the compare on line 256 ends the display and the
    // next blank check, 26 dots before line 257's display start, is dot 22.
    bus.vdc.advance(257 * 1365 + 21 * 4, bus.vce);
    EXPECT_FALSE(bus.vdc.irq1);
    EXPECT_EQ(bus.vdc.v_state, 2u);
    bus.vdc.advance(4, bus.vce);
    EXPECT_TRUE(bus.vdc.irq1);
    EXPECT_EQ(bus.vdc.status & 0x20, 0x20);
    bus.vdc.read(0);
    // From here on the status is not read, so the event counter, not the interrupt line, has to
    // show one vertical blank for each of the five frames.
    const std::uint64_t at_start = bus.vdc.vblank_events;
    bus.vdc.advance(5 * test::frame_ticks_262, bus.vce);
    EXPECT_EQ(bus.vdc.vblank_events, at_start + 5);
}

TEST(RasterInterruptsNoDma, AutomaticSatbDmaWithoutDmaProfileFaults) {
    Bus bus;
    bus.enable_video_timing();
    // Bit 4 asks for a sprite table transfer at every vertical blank, while this bus has video
    // timing without the DMA profile. The fault therefore comes out of the advance, not out of
    // this assignment.
    bus.vdc.registers[15] = 0x10;
    EXPECT_EQ(fault_text([&] { bus.vdc.advance(test::frame_ticks_262, bus.vce); }),
              "VDC automatic SATB DMA is not implemented");
    // The vertical blank is marked as done before the transfer is refused, so the fault leaves the
    // controller partway through that event.
    EXPECT_TRUE(bus.vdc.vblank_done);
}

TEST(RasterEvents, DisplayStartPastTheLineEndSchedulesNothing) {
    Bus bus;
    bus.enable_video();
    test::standard_timing(bus);
    // The start is 24 dots of sync plus (127 + 1) * 8 = 1024 dots of delay, which is 1048, far
    // beyond the 341 dots of a line.
    set_vdc_register(bus, 10, 0x7F02);  // HDS 127: the display would start at dot 1048
    bus.vdc.enable_raster();
    bus.vdc.advance(1365 * 2, bus.vce);
    EXPECT_EQ(bus.vdc.line_event, 0u);
    EXPECT_EQ(bus.vdc.event_countdown, 0);
    // Without a scheduled display there is no compare either. Both vertical counters must
    // therefore stand still over the next three lines, even though the clock keeps running.
    const std::int32_t v_countdown = bus.vdc.v_countdown;
    const std::uint32_t raster = bus.vdc.raster_line;
    bus.vdc.advance(1365 * 3, bus.vce);
    EXPECT_EQ(bus.vdc.v_countdown, v_countdown);
    EXPECT_EQ(bus.vdc.raster_line, raster);
}

TEST(RasterClock, OverflowAndPaletteChecksComeFirst) {
    Bus bus;
    bus.enable_continuous_video();
    // Five ticks remain before the counter wraps, so an advance of 6 is refused. The advance of 1
    // below still fits, which leaves the palette check as the one that can fail there.
    bus.vdc.master_ticks = ~std::uint64_t{0} - 5;
    EXPECT_EQ(fault_text([&] { bus.vdc.advance(6, bus.vce); }), "video clock overflow");
    bus.vce.enabled = false;
    EXPECT_EQ(fault_text([&] { bus.vdc.advance(1, bus.vce); }), "continuous video requires an enabled palette");
}

// ---- Sprites ----

struct SpriteEval : ::testing::Test {
    Vdc vdc;
    void SetUp() override {
        vdc.enabled = true;
        vdc.raster_line = 10;
        vdc.h_phase_dots = {24, 256, 40, 24};
    }
    void sprite(int i, int y, int x, std::uint16_t pattern, std::uint16_t attributes) {
        vdc.satb[4 * i] = static_cast<std::uint16_t>(y);
        vdc.satb[4 * i + 1] = static_cast<std::uint16_t>(x);
        vdc.satb[4 * i + 2] = pattern;
        vdc.satb[4 * i + 3] = attributes;
    }
};

TEST_F(SpriteEval, SeventeenCellsOverflowAndReportOnlyWithTheEnableBit) {
    for (int i = 0; i < 17; ++i) sprite(i, 64 + 10, 32 + 16 * i, 0, 0);
    for (const std::uint16_t cr : {0x0000, 0x0002}) {
        SCOPED_TRACE(cr);
        vdc.status = 0;
        vdc.irq1 = false;
        vdc.registers[5] = cr;
        // Evaluation starts afresh on each call, so the second pass again keeps 16 cells. They are
        // taken in table order, which makes sprite 16 the one that is dropped.
        vdc.fetch_sprite_rows();
        EXPECT_EQ(vdc.sprite_row_count, 16u);
        EXPECT_TRUE(vdc.sprite_overflow);
        EXPECT_EQ(vdc.sprite_rows[15].sprite, 15u);
        vdc.v_state = 1;
        vdc.line_event = 3;
        // Evaluation merely notes the overflow. The blank check, pending event 3 in the display
        // state, turns it into status bit 1 and an interrupt if enabled, and clears the note in
        // both cases.
        vdc.raster_event();
        EXPECT_FALSE(vdc.sprite_overflow);
        EXPECT_EQ(vdc.status & 0x02, cr & 0x02);
        EXPECT_EQ(vdc.irq1, cr != 0);
    }
}

TEST_F(SpriteEval, WideSpriteAsSixteenthCellOverflowsOnItsRightHalf) {
    for (int i = 0; i < 15; ++i) sprite(i, 74, 32, 0, 0);
    // Fifteen narrow sprites leave one free cell. Attribute bit 8 makes this sprite two cells
    // wide, so its left half takes the last place and its right half is the seventeenth cell.
    sprite(15, 74, 100, 0, 0x0100);
    vdc.fetch_sprite_rows();
    EXPECT_EQ(vdc.sprite_row_count, 16u);
    EXPECT_TRUE(vdc.sprite_overflow);
    EXPECT_EQ(vdc.sprite_rows[15].screen_x, 100 - 32);
}

TEST_F(SpriteEval, CellsReadTheirPatternRows) {
    // Sprite 0: 32 x 32 (height code 1, wide), Y- and X-flipped, pattern 6
    // (masked to 4 by code 1, bit 6 cleared for width: base 4 * 64 = 0x100).
    // Line 10 is row 10, flipped to row 21: band 1 (+128), row 5.
    sprite(0, 64, 200, 6 << 1, 0x8000 | 0x1000 | 0x0800 | 0x0100 | 0x0080 | 0x5);
    // Sprite 1: 16 x 16 at row 10, two-plane mode with the upper pair (pattern bit 0).
    sprite(1, 64, 40, (3 << 1) | 1, 0x0002);
    // Every word holds 0x5000 plus its own address, so a fetched plane shows directly which
    // address it was read from.
    for (std::uint32_t a = 0; a < 0x400; ++a) vdc.vram[a] = static_cast<std::uint16_t>(0x5000 + a);
    vdc.latched_mwr = 0x04;  // two-plane sprite mode
    vdc.fetch_sprite_rows();
    // The wide sprite gives two cells and the narrow one a third.
    ASSERT_EQ(vdc.sprite_row_count, 3u);
    const SpriteRow& left = vdc.sprite_rows[0];
    EXPECT_EQ(left.screen_x, 200 - 32);
    EXPECT_TRUE(left.x_flip);
    EXPECT_TRUE(left.priority);
    // Sprite palette 5 times 16 colours.
    EXPECT_EQ(left.palette_base, 80u);
    // Left cell of an X-flipped wide sprite comes from the right pattern (+64).
    const std::uint16_t left_address = 0x100 + 128 + 5 + 64;
    EXPECT_EQ(left.planes, (std::array<std::uint16_t, 4>{static_cast<std::uint16_t>(0x5000 + left_address),
                                                        static_cast<std::uint16_t>(0x5000 + left_address + 16), 0, 0}));
    const SpriteRow& right = vdc.sprite_rows[1];
    EXPECT_EQ(right.screen_x, 200 - 16);
    // The right cell takes the left pattern, without the extra 64: 0x100 + 128 + 5 = 0x185, so the
    // plane holds 0x5185. The left cell's first plane holds 0x51C5.
    EXPECT_EQ(right.planes[0], 0x5000 + 0x100 + 128 + 5);
    const SpriteRow& small = vdc.sprite_rows[2];
    EXPECT_EQ(small.sprite, 1u);
    // Pattern bit 0 picks the upper plane pair, which starts 32 words into the cell: 3 * 64 + 10 +
    // 32 = 234, with the second plane 16 words later at 250.
    EXPECT_EQ(small.planes[0], 0x5000 + 3 * 64 + 10 + 32);
    EXPECT_EQ(small.planes[1], 0x5000 + 3 * 64 + 10 + 48);
    // The latch keeps the last word read from video memory, here the second plane of the last
    // cell.
    EXPECT_EQ(vdc.vram_latch, 0x5000 + 3 * 64 + 10 + 48);
}

TEST_F(SpriteEval, SpriteZeroCollisionNeedsOverlapAndTheEnableBit) {
    auto cell = [](std::uint32_t sprite, std::int32_t x, std::uint16_t plane) {
        SpriteRow r;
        r.sprite = sprite;
        r.screen_x = x;
        r.planes = {plane, 0, 0, 0};
        return r;
    };
    struct Row {
        const char* name;
        std::int32_t other_x;
        std::uint16_t cr;
        bool hit;
    };
    // The second sprite's cell starts 8 dots left of the number given. At 8 it covers dots 0 to 15
    // and meets the opaque dots 0 to 7. At 16 it starts at dot 8, so the two cells still overlap
    // but no opaque dots do.
    for (const Row row : {Row{"overlap", 8, 0x01, true}, Row{"no enable", 8, 0x00, false},
                          Row{"apart", 16, 0x01, false}}) {
        SCOPED_TRACE(row.name);
        vdc.status = 0;
        vdc.irq1 = false;
        vdc.registers[5] = row.cr;
        // Sprite 0 opaque in its left half (dots 0..7), sprite 5 everywhere.
        vdc.sprite_rows[0] = cell(0, 0, 0xFF00);
        vdc.sprite_rows[1] = cell(5, row.other_x - 8, 0xFFFF);
        vdc.sprite_row_count = 2;
        vdc.sprite_collision();
        EXPECT_EQ(vdc.irq1, row.hit);
        EXPECT_EQ((vdc.status & 1) != 0, row.hit);
    }
}

// ---- The fast advance against the plain per-dot advance ----

void busy_scene(Bus& bus) {
    bus.vdc.queued_access = false;
    test::standard_timing(bus);
    set_vdc_register(bus, 5, 0x00CC);  // background, sprites, vblank and raster interrupts
    set_vdc_register(bus, 6, 64 + 100);
    set_vdc_register(bus, 9, 0x0010);
    set_vdc_register(bus, 15, 0x0010);  // SATB DMA every frame
    set_vdc_register(bus, 19, 0x7F00);
    std::uint32_t seed = 12345;
    auto next = [&] { return seed = seed * 1103515245u + 12345u; };
    for (std::uint32_t a = 0; a < 0x7F00; ++a) bus.vdc.vram[a] = static_cast<std::uint16_t>(next() >> 8);
    // The first 2048 words become the tile map. Tile numbers 0x100 to 0x2FF at 16 words each start
    // at word 0x1000, behind the map, so their patterns come from the random fill above.
    for (std::uint32_t a = 0; a < 64 * 32; ++a) bus.vdc.vram[a] = static_cast<std::uint16_t>((a & 0xF000) | (0x100 + a % 512));
    for (std::uint32_t i = 0; i < 64; ++i) {
        bus.vdc.vram[0x7F00 + 4 * i] = static_cast<std::uint16_t>(64 + (i * 37) % 260);
        bus.vdc.vram[0x7F01 + 4 * i] = static_cast<std::uint16_t>(32 + (i * 53) % 280);
        bus.vdc.vram[0x7F02 + 4 * i] = static_cast<std::uint16_t>(0x200 + i * 2);
        // Odd sprites are wide and have priority, and the height code cycles through 0, 1 and 2,
        // so clipped, overlapping and overflowing rows of different shapes occur.
        bus.vdc.vram[0x7F03 + 4 * i] = static_cast<std::uint16_t>((i % 16) | (i & 1 ? 0x0180 : 0) | ((i % 3) << 12));
    }
    for (std::uint16_t i = 0; i < 512; ++i) test::set_palette(bus, i, static_cast<std::uint16_t>(next() >> 10) & 0x1FF);
    bus.vdc.enable_raster();
}

TEST(RasterFastPath, EveryPixelAndFieldMatchesThePerDotAdvance) {
    for (const std::uint8_t control : {0x00, 0x01, 0x02, 0x84}) {
        SCOPED_TRACE(int(control));
        Bus fast;
        Bus plain;
        fast.enable_continuous_video();
        plain.enable_continuous_video();
        busy_scene(fast);
        busy_scene(plain);
        fast.vdc.write_vce_control(control);
        plain.vdc.write_vce_control(control);
        // The controller took its dot clock and frame length from the write above. The colour
        // encoder passed to each advance holds its own control value, so it is set to match.
        fast.vce.control = plain.vce.control = control;
        const std::uint64_t frames = control == 0 ? 200 : 40;
        std::uint32_t seed = 99;
        std::uint64_t chunk_index = 0;
        while (fast.vdc.frames < frames) {
            seed = seed * 1664525u + 1013904223u;
            // Every fifth step is 20000 to 69999 ticks, some 14 to 51 lines. The others are 1 to
            // 40 ticks and often stop in the middle of a dot, so the fast advance is entered and
            // left at odd positions.
            const std::uint64_t chunk = (chunk_index++ % 5 == 0) ? 20000 + seed % 50000 : 1 + seed % 40;
            fast.vdc.advance(chunk, fast.vce);
            detail::advance_per_dot(plain.vdc, chunk, plain.vce);
            if (seed % 97 == 0) {
                // Scroll and palette writes land at the same tick in both.
                const auto bxr = static_cast<std::uint16_t>(seed >> 20);
                set_vdc_register(fast, 7, bxr);
                set_vdc_register(plain, 7, bxr);
                test::set_palette(fast, static_cast<std::uint16_t>(seed % 512), static_cast<std::uint16_t>(seed >> 23));
                test::set_palette(plain, static_cast<std::uint16_t>(seed % 512), static_cast<std::uint16_t>(seed >> 23));
            }
            // Reading the status acknowledges interrupts. Now and then is enough, so the run
            // covers both a raised and a cleared interrupt line.
            if (seed % 1013 == 0) {
                fast.vdc.read(0);
                plain.vdc.read(0);
            }
        }
        // Guards against a scene in which nothing happens, where two idle controllers would match
        // trivially.
        EXPECT_GT(fast.vdc.rcr_events, 0u);
        ASSERT_EQ(test::first_difference(plain.vdc, fast.vdc, "vdc"), "");
        EXPECT_EQ(fast.vdc.video_output.front, plain.vdc.video_output.front);
    }
}

// Processor syncs come in many shapes: single ticks, whole dots, instruction
// lengths, whole lines, steps that stop on the line's last tick, whole
// frames. Each shape, at each dot clock and with both the usual timing and
// the power-on timing (two display phases a line), gives the same record and
// pictures as the per-dot advance.
TEST(RasterFastPath, SyncStepShapesMatchThePerDotAdvance) {
    struct Shape {
        const char* name;
        std::vector<std::uint64_t> steps;  // repeated in order
        std::uint64_t frames;
    };
    const std::vector<Shape> shapes = {
        {"single ticks", {1}, 2},
        {"instruction lengths", {6, 12, 3, 18, 9, 24, 2, 15}, 4},
        {"whole lines", {1365}, 6},
        {"line plus one", {1366}, 6},
        {"to the last tick", {1364, 1, 1363, 2, 1362, 3}, 6},
        {"whole frames", {262 * 1365}, 6},
        {"odd spans", {341, 455, 682, 1023, 7, 4097}, 6},
    };
    for (const bool standard : {true, false}) {
        for (const std::uint8_t control : {0x00, 0x01, 0x02}) {
            for (const Shape& shape : shapes) {
                SCOPED_TRACE(std::string(shape.name) + (standard ? " standard" : " power-on") + " control " +
                             std::to_string(control));
                Bus fast;
                Bus plain;
                for (Bus* bus : {&fast, &plain}) {
                    bus->enable_continuous_video();
                    busy_scene(*bus);
                    if (!standard) {
                        // The scene has already switched the raster on with the usual timing, so
                        // it is switched on again after the horizontal registers change.
                        set_vdc_register(*bus, 10, 0x0000);
                        set_vdc_register(*bus, 11, 0x001F);
                        bus->vdc.enable_raster();
                    }
                    bus->vdc.write_vce_control(control);
                    bus->vce.control = control;
                }
                std::uint64_t index = 0;
                while (fast.vdc.frames < shape.frames) {
                    const std::uint64_t step = shape.steps[index % shape.steps.size()];
                    fast.vdc.advance(step, fast.vce);
                    detail::advance_per_dot(plain.vdc, step, plain.vce);
                    // Just the single-tick and instruction-length shapes take enough steps to get
                    // here. Whole lines, for instance, need 262 * 6 = 1572 steps for their six
                    // frames.
                    if (++index % 4099 == 0) {
                        // A palette write splits a line's run of pixels.
                        const auto entry = static_cast<std::uint16_t>(index % 512);
                        test::set_palette(fast, entry, static_cast<std::uint16_t>(index >> 3));
                        test::set_palette(plain, entry, static_cast<std::uint16_t>(index >> 3));
                    }
                    if (fast.vdc.irq1) {
                        fast.vdc.read(0);
                        plain.vdc.read(0);
                    }
                }
                ASSERT_EQ(test::first_difference(plain.vdc, fast.vdc, "vdc"), "");
                EXPECT_EQ(fast.vdc.video_output.front, plain.vdc.video_output.front);
                EXPECT_GT(fast.vdc.video_output.pixels, 0u);
            }
        }
    }
}

TEST(RasterFastPath, QueuedTransfersMatchThePerDotAdvance) {
    Bus fast;
    Bus plain;
    fast.enable_continuous_video();
    plain.enable_continuous_video();
    busy_scene(fast);
    busy_scene(plain);
    // Queuing is switched on after the scene is built, because the setup writes registers back to
    // back without waiting for a transfer to finish.
    fast.vdc.queued_access = plain.vdc.queued_access = true;
    std::uint32_t seed = 7;
    std::uint16_t address = 0;
    while (fast.vdc.frames < 20) {
        seed = seed * 1664525u + 1013904223u;
        const std::uint64_t chunk = 1 + seed % 30;
        fast.vdc.advance(chunk, fast.vce);
        detail::advance_per_dot(plain.vdc, chunk, plain.vce);
        if (!fast.vdc.busy()) {
            // Both must become free on the same tick. Otherwise the register writes below would
            // meet controllers in different states and every later difference would be misleading.
            ASSERT_FALSE(plain.vdc.busy());
            set_vdc_register(fast, 0, address);
            set_vdc_register(plain, 0, address);
            set_vdc_register(fast, 2, static_cast<std::uint16_t>(seed));
            set_vdc_register(plain, 2, static_cast<std::uint16_t>(seed));
            // The address wraps at 0x8000 words. Starting from 0, the writes run through the tile
            // map and change the picture while it is being drawn.
            address = static_cast<std::uint16_t>((address + 1) & 0x7FFF);
        }
    }
    EXPECT_GT(fast.vdc.vram_changes, 100u);
    ASSERT_EQ(test::first_difference(plain.vdc, fast.vdc, "vdc"), "");
}

// ---- Time points: where a deferred catch-up must stop ----

// Advanced one tick at a time, the controller's interrupt line, status and
// completed frames change only at the time points it names; advanced from
// one time point straight to the next, it is at each of them exactly the
// controller that took every tick. Interrupts are acknowledged as the
// processor would, by a status read on both.
TEST(RasterTimePoints, TheLineAndFramesMoveOnlyAtTimePoints) {
    struct Scene {
        const char* name;
        std::uint8_t control;
        bool power_on_timing;
        bool vram_dma;
    };
    const Scene scenes[] = {
        {"standard, 4 ticks a dot", 0x00, false, false},
        {"standard, 3 ticks a dot, VRAM DMA", 0x01, false, true},
        {"power-on timing, 2 ticks a dot", 0x02, true, false},
        {"263 lines", 0x84, false, true},
    };
    // The comparison at each time point uses this block limit. The one after the loop runs with
    // the default options.
    const test::DifferenceOptions small{.largest_block_bytes = 1024};
    for (const Scene& scene : scenes) {
        SCOPED_TRACE(scene.name);
        Bus every;  // every tick
        Bus timed;  // only at its time points
        for (Bus* bus : {&every, &timed}) {
            bus->enable_continuous_video();
            busy_scene(*bus);
            if (scene.power_on_timing) {
                set_vdc_register(*bus, 10, 0x0000);
                set_vdc_register(*bus, 11, 0x001F);
                bus->vdc.enable_raster();
            }
            bus->vdc.write_vce_control(scene.control);
            bus->vce.control = scene.control;
        }
        // Both clocks start at 0 and the loop visits tick 1 first, so an event that is due at once
        // is moved there. The same is done with t + 1 at the end of each pass.
        std::uint64_t next = std::max<std::uint64_t>(timed.vdc.next_event_tick(timed.vce), 1);
        std::uint64_t time_points = 0;
        std::uint32_t dma_runs = 0;
        for (std::uint64_t t = 1; every.vdc.frames < 4; ++t) {
            every.vdc.advance(1, every.vce);
            // The timed controller still stands at its last time point. If the line, status or
            // frame count of the other one moves before the next named tick, that time point was
            // named too late.
            if (t < next) {
                ASSERT_EQ(every.vdc.irq1, timed.vdc.irq1) << "tick " << t;
                ASSERT_EQ(every.vdc.status, timed.vdc.status) << "tick " << t;
                ASSERT_EQ(every.vdc.video_output.frames, timed.vdc.video_output.frames) << "tick " << t;
                continue;
            }
            ASSERT_EQ(next, t);
            ++time_points;
            // Takes all ticks since the last time point in one advance. The comparison comes
            // before the status read below, which would change the state being compared.
            timed.vdc.advance(t - timed.vdc.master_ticks, timed.vce);
            ASSERT_EQ(test::first_difference(every.vdc, timed.vdc, "vdc", small), "") << "tick " << t;
            if (every.vdc.irq1) {
                every.vdc.read(0);
                timed.vdc.read(0);
            }
            // A VRAM-to-VRAM transfer now and then, started as the processor
            // would through the registers.
            if (scene.vram_dma && every.vdc.line == 100 && every.vdc.hclock < 400 && !every.vdc.busy() &&
                every.vdc.vram_dma_pending == 0 && every.vdc.satb_pending == 0 && dma_runs < every.vdc.frames + 1) {
                ++dma_runs;
                for (Bus* bus : {&every, &timed}) {
                    set_vdc_register(*bus, 16, 0x1000);
                    set_vdc_register(*bus, 17, 0x5000);
                    // Keeps bit 4, the sprite table transfer of every frame set up by the scene,
                    // and adds bit 1, the interrupt at the end of a video memory transfer.
                    set_vdc_register(*bus, 15, 0x0012);
                    // The length goes last because writing it starts the transfer, so source,
                    // destination and control must already be in place.
                    set_vdc_register(*bus, 18, 0x0040);
                }
            }
            // At once (DMA, a queued transfer): at the very next tick.
            next = std::max(timed.vdc.next_event_tick(timed.vce), t + 1);
        }
        EXPECT_EQ(test::first_difference(every.vdc, timed.vdc, "vdc"), "");
        EXPECT_GT(every.vdc.rcr_events, 0u);
        EXPECT_GT(every.vdc.vblank_events, 0u);
        if (scene.vram_dma) {
            // Shows that transfers really ran, so their time points were part of what was
            // compared.
            EXPECT_GT(every.vdc.dma_words, 0u);
        }
        // Far fewer catch-ups than ticks: a handful a line.
        EXPECT_LT(time_points, every.vdc.master_ticks / 100) << "time points " << time_points;
    }
}

}  // namespace
}  // namespace kov
