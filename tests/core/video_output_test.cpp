// Continuous video output: frames come out at frame boundaries with their
// size and sequence, and the pictures match the independent reference
// renderer, including palette writes inside a line and scroll writes inside
// and just outside their latch windows.
#include <gtest/gtest.h>

#include "core/bus.hpp"
#include "platform/fault.hpp"
#include "tests/core/support/video_machine.hpp"
#include "tests/core/support/video_reference.hpp"

namespace kov {
namespace {

using test::set_vdc_register;
constexpr std::uint64_t frame_ticks = test::frame_ticks_262;

TEST(VideoOutputEnable, RefusedWithoutRasterOrAfterTimeHasPassed) {
    Bus bus;
    bus.enable_vdc();
    try {
        bus.vdc.video_output.enable(bus.vdc);
        FAIL();
    } catch (const Fault& f) {
        EXPECT_STREQ(f.what(), "continuous video requires the raster profile");
    }
    bus.enable_video();
    bus.vdc.advance(1, bus.vce);
    try {
        bus.vdc.video_output.enable(bus.vdc);
        FAIL();
    } catch (const Fault& f) {
        EXPECT_STREQ(f.what(), "continuous video must be enabled before guest execution");
    }
    EXPECT_FALSE(bus.vdc.video_output.enabled);
}

TEST(VideoOutputFrames, FirstFrameAtTheEndOfLine261WithTheLatchedSize) {
    Bus bus;
    bus.enable_continuous_video();
    EXPECT_TRUE(bus.vdc.queued_access);
    EXPECT_EQ(bus.vdc.video_output.back.width, 256u);
    EXPECT_EQ(bus.vdc.video_output.back.height, 240u);
    EXPECT_GE(bus.vdc.video_output.back.rgb.capacity(), 1572864u);
    // A width change mid-frame applies to the next frame only.
    bus.vdc.advance(100 * 1365, bus.vce);
    bus.vdc.queued_access = false;
    set_vdc_register(bus, 11, 0x0027);
    bus.vdc.advance(frame_ticks - 1 - bus.vdc.master_ticks, bus.vce);
    EXPECT_EQ(bus.vdc.video_output.frames, 0u);
    EXPECT_EQ(bus.vdc.video_output.front.width, 0u);
    bus.vdc.advance(1, bus.vce);
    EXPECT_EQ(bus.vdc.video_output.frames, 1u);
    EXPECT_EQ(bus.vdc.video_output.completed_ticks, frame_ticks);
    EXPECT_EQ(bus.vdc.video_output.front.width, 256u);
    EXPECT_EQ(bus.vdc.video_output.front.height, 240u);
    EXPECT_EQ(bus.vdc.video_output.back.width, 320u);
    bus.vdc.advance(frame_ticks, bus.vce);
    EXPECT_EQ(bus.vdc.video_output.front.width, 320u);
}

TEST(VideoOutputFrames, DisplayOffAtTheBoundaryShowsEntry256) {
    Bus bus;
    bus.enable_continuous_video();
    bus.vdc.queued_access = false;
    test::standard_timing(bus);
    bus.vdc.enable_raster();
    test::set_palette(bus, 256, 0x1C0);
    test::set_palette(bus, 0, 0x038);
    bus.vdc.advance(2 * frame_ticks, bus.vce);
    const VideoFrame& f = bus.vdc.video_output.front;
    ASSERT_EQ(f.rgb.size(), 256u * 240 * 3);
    for (std::size_t i = 0; i < f.rgb.size(); i += 3) ASSERT_EQ(f.rgb[i + 1], 255) << i;
    EXPECT_EQ(bus.vdc.video_output.pixels, 2u * 256 * 240);
}

// A busy scene: random tiles and maps, 64 sprites of every size and flag,
// and a random palette; the table arrives by SATB DMA each frame.
struct Picture : ::testing::Test {
    Bus bus;
    test::Scene scene;

    void build(std::uint16_t mwr, std::uint16_t bxr, std::uint16_t byr, std::uint32_t seed) {
        auto next = [&] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
        const bool twelve_bit = (mwr & 3) == 3;
        for (std::uint32_t a = 0; a < 0x7F00; ++a) scene.vram[a] = static_cast<std::uint16_t>(next());
        const std::uint32_t map_words = 8192;
        for (std::uint32_t a = 0; a < map_words; ++a) {
            const std::uint32_t tile = 64 + next() % (0x7F0 - 64);
            scene.vram[a] = static_cast<std::uint16_t>((next() % 16) << 12 | (twelve_bit ? tile : tile & 0x7FF));
        }
        for (std::uint32_t i = 0; i < 64; ++i) {
            std::uint16_t* e = &scene.vram[0x7F00 + 4 * i];
            e[0] = static_cast<std::uint16_t>(40 + next() % 300);
            e[1] = static_cast<std::uint16_t>(next() % 320);
            e[2] = static_cast<std::uint16_t>((128 + next() % 350) << 1 | (next() & 1));
            e[3] = static_cast<std::uint16_t>(next() & 0xB98F);
            scene.satb[4 * i] = e[0];
            scene.satb[4 * i + 1] = e[1];
            scene.satb[4 * i + 2] = e[2];
            scene.satb[4 * i + 3] = e[3];
        }
        for (auto& c : scene.palette) c = static_cast<std::uint16_t>(next() & 0x1FF);
        scene.mwr = mwr;
        scene.rows.assign(240, {});
        for (std::uint32_t r = 0; r < 240; ++r) {
            scene.rows[r] = {bxr, static_cast<std::uint16_t>(byr + r), 0xC0};
        }

        bus.enable_continuous_video();
        bus.vdc.queued_access = false;
        test::standard_timing(bus);
        std::copy(scene.vram.begin(), scene.vram.end(), bus.vdc.vram.begin());
        set_vdc_register(bus, 5, 0xC0);
        set_vdc_register(bus, 7, bxr);
        set_vdc_register(bus, 8, byr);
        set_vdc_register(bus, 9, mwr);
        set_vdc_register(bus, 15, 0x10);
        set_vdc_register(bus, 19, 0x7F00);
        for (std::uint16_t i = 0; i < 512; ++i) test::set_palette(bus, i, scene.palette[i]);
        bus.vdc.enable_raster();
    }

    // Advances to tick `hclock` of frame line `line` in the second frame.
    void at(std::uint32_t line, std::uint32_t hclock) {
        const std::uint64_t target = frame_ticks + std::uint64_t{line} * 1365 + hclock;
        ASSERT_GE(target, bus.vdc.master_ticks);
        bus.vdc.advance(target - bus.vdc.master_ticks, bus.vce);
    }

    void check(const std::string& name) {
        bus.vdc.advance(2 * frame_ticks - bus.vdc.master_ticks, bus.vce);
        ASSERT_EQ(bus.vdc.video_output.frames, 2u);
        const VideoFrame expected = test::reference_picture(scene, name);
        EXPECT_EQ(test::first_difference(bus.vdc.video_output.front, expected), "");
    }
};

TEST_F(Picture, StaticScenesMatchTheReference) {
    struct Row {
        const char* name;
        std::uint16_t mwr;
        std::uint8_t control;
    };
    for (const Row row : {Row{"map32x32", 0x00, 0x00}, Row{"map64x64_2plane_sprites", 0x54, 0x00},
                          Row{"map128x32_grey", 0x20, 0x80}, Row{"twoplane_bg", 0x13, 0x00},
                          Row{"twoplane_bg_upper", 0x93, 0x00}}) {
        SCOPED_TRACE(row.name);
        bus = Bus{};
        scene = test::Scene{};
        build(row.mwr, 13, 7, 1234 + row.mwr);
        bus.vce.write(0, row.control);  // grey output only; the dot clock stays
        scene.grey = (row.control & 0x80) != 0;
        check(row.name);
    }
}

TEST_F(Picture, WritesDuringTheFrameReachTheRowsTheirTimingGives) {
    build(0x10, 13, 7, 777);
    // First display line is frame line 17; with HSR 0x0202 the Y latch is at
    // dot 12 (tick 48), the X latch at dot 14 (tick 56), and pixel c is drawn
    // at dot 48 + c. At divider 4 a latch window is the one tick after the latch.
    auto row_line = [](std::uint32_t row) { return 17 + row; };
    at(row_line(50), 57);  // BXR inside the window: this row already
    set_vdc_register(bus, 7, 100);
    at(row_line(80), 49);  // BYR inside the window: this row shows BYR + 1
    set_vdc_register(bus, 8, 300);
    at(row_line(120), (48 + 128) * 4 + 2);  // palette: pixel 128 drawn, 129 not yet
    test::set_palette(bus, 0x00, 0x1FF);
    at(row_line(150), 58);  // BXR one tick late: from the next row
    set_vdc_register(bus, 7, 200);
    at(row_line(180), 200);  // BYR after the latch: next row shows BYR + 1
    set_vdc_register(bus, 8, 20);
    at(row_line(200), 48 * 4 - 1);  // palette before the row's first pixel
    test::set_palette(bus, 0x121, 0x038);
    for (std::uint32_t r = 0; r < 240; ++r) {
        test::SceneRow& row = scene.rows[r];
        row.scroll_x = r < 50 ? 13 : r <= 150 ? 100 : 200;
        row.scroll_y = static_cast<std::uint16_t>(r < 80 ? 7 + r : r <= 180 ? 301 + (r - 80) : 21 + (r - 181));
    }
    scene.changes.push_back({120, 129, 0x00, 0x1FF});
    scene.changes.push_back({200, 0, 0x121, 0x038});
    check("mid_frame_writes");
}

}  // namespace
}  // namespace kov
