// Snapshot rendering from the live registers, VRAM, table and palette.
#include <gtest/gtest.h>

#include <vector>

#include "core/bus.hpp"
#include "core/render_snapshot.hpp"
#include "platform/fault.hpp"
#include "tests/core/support/video_machine.hpp"
#include "tests/support/fault_text.hpp"

namespace kov {
namespace {

std::string fault_of(const Bus& bus, std::span<const std::uint16_t> satb) {
    return test::fault_text([&] { render_snapshot(bus.vdc, bus.vce, satb); });
}

TEST(Snapshot, RefusesWithoutProfilesOrWithABadTable) {
    Bus bus;
    EXPECT_EQ(fault_of(bus, {}), "snapshot requires VDC and VCE profiles");
    bus.enable_video_timing();  // no palette
    EXPECT_EQ(fault_of(bus, {}), "snapshot requires VDC and VCE profiles");
    bus.enable_video();
    const std::vector<std::uint16_t> short_table(255);
    EXPECT_EQ(fault_of(bus, short_table), "snapshot SATB must contain exactly 256 words");
}

TEST(Snapshot, DisplayOffIsUniformEntry256AtTheProgrammedSize) {
    Bus bus;
    bus.enable_video();
    bus.vdc.queued_access = false;
    test::set_vdc_register(bus, 11, 0x0027);  // 320 wide
    test::set_vdc_register(bus, 13, 0x00DF);  // 224 high
    test::set_palette(bus, 256, 0x038);
    const VideoFrame f = render_snapshot(bus.vdc, bus.vce, bus.vdc.satb);
    ASSERT_EQ(f.width, 320u);
    ASSERT_EQ(f.height, 224u);
    for (std::size_t i = 0; i < f.rgb.size(); i += 3) {
        ASSERT_EQ(f.rgb[i], 255);
        ASSERT_EQ(f.rgb[i + 1], 0);
        ASSERT_EQ(f.rgb[i + 2], 0);
    }
}

TEST(Snapshot, ScrollPerRowSpritesAndGrey) {
    Bus bus;
    bus.enable_video();
    Vdc& v = bus.vdc;
    v.registers[5] = 0xC0;
    v.registers[7] = 8;   // BXR: dot 0 shows map column 1
    v.registers[8] = 1;   // BYR: row 0 shows tile row 1
    v.vram[1] = 0x1000 | 64;
    v.vram[64 * 16 + 1] = 0x0080;  // tile 64 row 1: pixel 0 colour 1
    v.vram[64 * 16 + 2] = 0x8000;  // row 2 (screen row 1): pixel 0 colour 2
    std::vector<std::uint16_t> satb(256);
    satb[0] = 64 + 1;  // sprite on rows 1..16
    satb[1] = 32 + 10;
    satb[2] = 32 << 1;
    satb[3] = 0x0083;  // in front: tile 0 overlaps the map and is not empty
    for (int r = 0; r < 16; ++r) v.vram[32 * 64 + r] = 0xFFFF;  // colour 1
    bus.vce.palette[0x11] = 0x038;          // background palette 1 colour 1: red
    bus.vce.palette[0x12] = 0x007;          // colour 2: blue
    bus.vce.palette[256 + 0x31] = 0x1C0;    // sprite palette 3 colour 1: green
    const VideoFrame f = render_snapshot(v, bus.vce, satb);
    auto px = [&](std::uint32_t x, std::uint32_t y) {
        const std::size_t i = (std::size_t{y} * f.width + x) * 3;
        return Rgb{f.rgb[i], f.rgb[i + 1], f.rgb[i + 2]};
    };
    EXPECT_EQ(px(0, 0), (Rgb{255, 0, 0}));
    EXPECT_EQ(px(0, 1), (Rgb{0, 0, 255}));
    EXPECT_EQ(px(10, 0), (Rgb{0, 0, 0}));
    EXPECT_EQ(px(10, 1), (Rgb{0, 255, 0}));
    EXPECT_EQ(px(25, 16), (Rgb{0, 255, 0}));
    EXPECT_EQ(px(26, 16), (Rgb{0, 0, 0}));
    // No table: no sprites even with sprites on.
    EXPECT_EQ(render_snapshot(v, bus.vce, {}).rgb[(1 * f.width + 10) * 3 + 1], 0);
    bus.vce.control = 0x80;
    const VideoFrame grey = render_snapshot(v, bus.vce, satb);
    EXPECT_EQ(grey.rgb[0], 76);
    EXPECT_EQ(grey.rgb[2], 76);
}

}  // namespace
}  // namespace kov
