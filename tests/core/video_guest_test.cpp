// Guest programs that drive the video path the way a game does: display
// timing, uploads of tiles, map, palette and sprite table, SATB DMA at every
// vertical blank, and raster splits from the video interrupt. Their frames
// are compared with the independent reference renderer's picture of the
// same tables, read from the program image itself.
#include <gtest/gtest.h>

#include "tests/core/support/guest_machine.hpp"
#include "tests/core/support/video_guest.hpp"
#include "tests/core/support/video_reference.hpp"

namespace kov {
namespace {

// Where video_scene.cfg places the tables in the 8 KiB image (logical $E000).
struct Tables {
    const std::vector<std::uint8_t>& rom;
    std::uint16_t word(std::uint16_t logical) const {
        const std::size_t at = logical - 0xE000u;
        return static_cast<std::uint16_t>(rom.at(at) | (rom.at(at + 1) << 8));
    }
    // `count` words from ROM address `from` into `to` at `index`.
    template <typename Array>
    void copy(std::uint16_t from, std::size_t count, Array& to, std::size_t index) const {
        for (std::size_t i = 0; i < count; ++i) to[index + i] = word(static_cast<std::uint16_t>(from + 2 * i));
    }
};

test::Scene scene_of_video_scene(const std::vector<std::uint8_t>& rom) {
    const Tables t{rom};
    test::Scene scene;
    t.copy(0xE800, 2048, scene.vram, 0x0000);  // map
    t.copy(0xF800, 128, scene.vram, 0x1000);   // tiles $100-$107
    t.copy(0xFA00, 512, scene.vram, 0x2000);   // sprite patterns $80-$87
    t.copy(0xFE00, 64, scene.vram, 0x7F00);    // 16 sprites, the rest empty
    t.copy(0xFE00, 64, scene.satb, 0);
    t.copy(0xF900, 64, scene.palette, 0);
    t.copy(0xF980, 64, scene.palette, 256);
    scene.mwr = 0x10;
    // The raster interrupt for row 100 sets BXR 37 before that row's X
    // latch; the one for row 160 sets BYR 50 before that row's Y latch, so
    // row 160 shows line 51 of the map.
    scene.rows.resize(240);
    for (std::uint32_t r = 0; r < 240; ++r) {
        scene.rows[r] = {static_cast<std::uint16_t>(r < 100 ? 0 : 37),
                         static_cast<std::uint16_t>(r < 160 ? r : 51 + (r - 160)), 0xCC};
    }
    return scene;
}

TEST(VideoGuest, SceneWithRasterSplitsMatchesTheReferenceFrameAfterFrame) {
    const std::vector<std::uint8_t> rom = test::guest_program("video_scene");
    const test::Scene scene = scene_of_video_scene(rom);
    const VideoFrame expected = test::reference_picture(scene, "guest_video_scene");
    test::VideoGuestMachine machine(rom);
    // The first frame is set up part way through; the following ones are whole.
    ASSERT_TRUE(machine.run_frames(2));
    std::uint8_t vblanks = machine.zp(0);
    std::uint8_t rasters = machine.zp(1);
    for (std::uint64_t frame = 3; frame <= 5; ++frame) {
        SCOPED_TRACE(frame);
        ASSERT_TRUE(machine.run_frames(frame));
        EXPECT_EQ(test::first_difference(machine.bus.vdc.video_output.front, expected), "");
        // The program's own counters: one vertical blank and two raster
        // interrupts a frame.
        EXPECT_EQ(machine.zp(0), vblanks + 1);
        EXPECT_EQ(machine.zp(1), rasters + 2);
        vblanks = machine.zp(0);
        rasters = machine.zp(1);
    }
    // Every upload arrived where the program put it.
    for (std::uint32_t a : {0x0000u, 0x07FFu, 0x1000u, 0x107Fu, 0x2000u, 0x21FFu, 0x7F00u, 0x7F3Fu, 0x7F40u, 0x7FFFu}) {
        SCOPED_TRACE(a);
        EXPECT_EQ(machine.bus.vdc.vram[a], scene.vram[a]);
    }
    EXPECT_EQ(machine.bus.vdc.video_output.front.width, 256u);
    EXPECT_EQ(machine.bus.vdc.video_output.front.height, 240u);
}

}  // namespace
}  // namespace kov
