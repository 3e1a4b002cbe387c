// Line composition: background map and tiles, sprite listing and priority,
// both the side-effect-free and the controller's own variant.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "core/scanline.hpp"
#include "platform/fault.hpp"

namespace kov {
namespace {

struct Compose : ::testing::Test {
    Vdc vdc;
    std::vector<std::uint16_t> line = std::vector<std::uint16_t>(256);

    // Tile `t` row `r`: planes 0-1 in word r, planes 2-3 in word r + 8.
    void tile_row(std::uint32_t t, std::uint32_t r, std::uint16_t w01, std::uint16_t w23) {
        vdc.vram[t * 16 + r] = w01;
        vdc.vram[t * 16 + r + 8] = w23;
    }
    void sprite(int i, int y, int x, std::uint16_t pattern_number, std::uint16_t attributes) {
        vdc.satb[4 * i] = static_cast<std::uint16_t>(y);
        vdc.satb[4 * i + 1] = static_cast<std::uint16_t>(x);
        vdc.satb[4 * i + 2] = static_cast<std::uint16_t>(pattern_number << 1);
        vdc.satb[4 * i + 3] = attributes;
    }
    // Sprite cell at word `base`, row `r`, every pixel colour `colour`.
    void sprite_row(std::uint32_t base, std::uint32_t r, std::uint32_t colour) {
        for (std::uint32_t k = 0; k < 4; ++k) vdc.vram[base + 16 * k + r] = (colour >> k) & 1 ? 0xFFFF : 0;
    }
    void compose(std::uint32_t l, std::uint32_t sx, std::uint32_t sy, std::uint16_t cr, std::uint16_t mwr) {
        render_scanline_indices(vdc, l, sx, sy, cr, mwr, line, false);
    }
};

TEST_F(Compose, DisplayOffGivesBackdrop) {
    vdc.vram.assign(vram_words, 0xFFFF);
    sprite(0, 64, 32, 0, 0x80);
    line.assign(256, 7);
    compose(0, 0, 0, 0x0000, 0);
    for (std::uint16_t v : line) ASSERT_EQ(v, 0);
}

TEST_F(Compose, TileColoursPalettesAndPlanes) {
    // Map entry 0 = tile 64 palette 3; row 2: pixel 0 colour 1, pixel 1 colour 2,
    // pixel 2 colour 4, pixel 3 colour 8, pixel 7 colour 15.
    vdc.vram[0] = 0x3000 | 64;
    tile_row(64, 2, 0x0081 | 0x4100, 0x1121);
    compose(0, 0, 2, 0x80, 0);
    EXPECT_EQ(line[0], 0x30 + 1);
    EXPECT_EQ(line[1], 0x30 + 2);
    EXPECT_EQ(line[2], 0x30 + 4);
    EXPECT_EQ(line[3], 0x30 + 8);
    EXPECT_EQ(line[4], 0);
    EXPECT_EQ(line[7], 0x30 + 15);
}

TEST_F(Compose, MapWrapsAtItsWidth) {
    // Map width 32: scroll 250 puts map column 31 at dots 0..5 and column 0 at dot 6.
    vdc.vram[31] = 65;
    vdc.vram[0] = 64;
    tile_row(64, 0, 0x00FF, 0);  // colour 1
    tile_row(65, 0, 0xFF00, 0);  // colour 2
    compose(0, 250, 0, 0x80, 0x00);
    EXPECT_EQ(line[5], 2);
    EXPECT_EQ(line[6], 1);
    // Width 64: the same scroll reaches column 32 at dot 6.
    vdc.vram[32] = 66;
    tile_row(66, 0, 0xFFFF, 0);  // colour 3
    compose(0, 250, 0, 0x80, 0x10);
    EXPECT_EQ(line[6], 3);
}

TEST_F(Compose, MapHeightMasksTheTileRow) {
    // BYR 256 + 8: with a 32-row map it is map row 1, with 64 rows map row 33.
    vdc.vram[32] = 64;
    vdc.vram[33 * 32] = 65;
    tile_row(64, 0, 0x00FF, 0);
    tile_row(65, 0, 0xFF00, 0);
    compose(0, 0, 264, 0x80, 0x00);
    EXPECT_EQ(line[0], 1);
    compose(0, 0, 264, 0x80, 0x40);
    EXPECT_EQ(line[0], 2);
}

TEST_F(Compose, TwoPlaneBackgroundModes) {
    vdc.vram[0] = 0x1000 | 0x040;
    tile_row(0x040, 0, 0x00FF, 0xFF00);
    compose(0, 0, 0, 0x80, 0x00);  // 4 planes: colour 1 + 8
    EXPECT_EQ(line[0], 0x10 + 9);
    compose(0, 0, 0, 0x80, 0x03);  // 2 planes from words 0..7
    EXPECT_EQ(line[0], 0x10 + 1);
    compose(0, 0, 0, 0x80, 0x83);  // 2 planes from words 8..15
    EXPECT_EQ(line[0], 0x10 + 2);
    // A 12-bit tile number of 0x800 or more lies above VRAM: the controller
    // reads its latch, which holds the map entry it has just fetched.
    vdc.vram[0] = 0x1840;
    render_guest_scanline_indices(vdc, 0, 0, 0, 0x80, 0x03, line);
    EXPECT_EQ(line[0], 0);
    EXPECT_EQ(line[1], 0x10 + 1);  // low byte 0x40
    EXPECT_EQ(line[3], 0x10 + 2);  // high byte 0x18
    EXPECT_EQ(line[4], 0x10 + 2);
}

// Whole lines against a dot-by-dot reading of the map and tiles: every width
// and fine scroll, the map's wrap, and the four plane modes.
TEST_F(Compose, WholeLinesMatchTheDotByDotReading) {
    std::uint32_t seed = 7;
    auto next = [&] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
    for (auto& w : vdc.vram) w = static_cast<std::uint16_t>(next());
    // Dot x of the line: map column (scroll_x + x) / 8 of the map row, tile
    // row scroll_y % 8, the pixel's bit 7 - (scroll_x + x) % 8 of each plane.
    auto expected = [&](std::uint32_t x, std::uint32_t sx, std::uint32_t sy, std::uint16_t mwr) -> std::uint16_t {
        const std::uint32_t width = std::array<std::uint32_t, 4>{32, 64, 128, 128}[(mwr >> 4) & 3];
        const std::uint32_t height = (mwr & 0x40) != 0 ? 64 : 32;
        const std::uint32_t px = (sx + x) % (width * 8);
        const std::uint16_t entry = vdc.vram[((sy / 8) % height) * width + px / 8];
        const std::uint32_t mode = mwr & 3;
        const std::uint32_t tile = entry & (mode == 3 ? 0xFFFu : 0x7FFu);
        std::uint32_t planes[4] = {};
        const std::uint32_t first = tile * 16 + sy % 8;
        if (mode == 3) {
            const std::uint16_t w = vdc.vram[(first + ((mwr & 0x80) != 0 ? 8 : 0)) & 0xFFFF];
            planes[0] = w & 0xFF;
            planes[1] = w >> 8;
        } else {
            planes[0] = vdc.vram[first] & 0xFF;
            planes[1] = vdc.vram[first] >> 8;
            planes[2] = vdc.vram[first + 8] & 0xFF;
            planes[3] = vdc.vram[first + 8] >> 8;
        }
        std::uint32_t colour = 0;
        for (std::uint32_t k = 0; k < 4; ++k) colour |= ((planes[k] >> (7 - px % 8)) & 1) << k;
        return static_cast<std::uint16_t>(colour == 0 ? 0 : (entry >> 12) * 16 + colour);
    };
    struct Case {
        std::uint32_t width, scroll_x, scroll_y;
        std::uint16_t mwr;
    };
    const Case cases[] = {
        {256, 0, 0, 0x00},   {256, 3, 5, 0x10},   {13, 7, 1, 0x00},     {8, 1, 2, 0x20},
        {341, 250, 9, 0x00}, {512, 1021, 300, 0x50}, {1024, 5, 511, 0x70}, {336, 4, 3, 0x02},
        {344, 9, 7, 0x03},   {257, 6, 4, 0x83},   {1, 7, 0, 0x30},
    };
    for (const Case& c : cases) {
        // Mode 3 tiles stay below 0x800, where no word comes from the latch.
        if ((c.mwr & 3) == 3) {
            for (std::uint32_t a = 0; a < 0x2000; ++a) vdc.vram[a] &= 0xF7FF;
        }
        std::vector<std::uint16_t> out(c.width, 0xDEAD);
        render_scanline_indices(vdc, 0, c.scroll_x, c.scroll_y, 0x80, c.mwr, out, true);
        for (std::uint32_t x = 0; x < c.width; ++x) {
            ASSERT_EQ(out[x], expected(x, c.scroll_x, c.scroll_y, c.mwr))
                << "width " << c.width << " scroll " << c.scroll_x << "," << c.scroll_y << " mwr " << c.mwr
                << " dot " << x;
        }
    }
}

TEST_F(Compose, FirstOpaqueSpriteDecidesAgainstTheBackground) {
    vdc.vram[0] = 0x2000 | 64;  // column 0 opaque, column 1 transparent
    vdc.vram[1] = 65;
    for (std::uint32_t r = 0; r < 8; ++r) tile_row(64, r, 0x00FF, 0);
    // Sprite 0 (pattern 32, low priority, palette 1) and sprite 1 (pattern 33,
    // high priority, palette 2) both cover dots 0..15 on line 3.
    sprite(0, 64, 32, 32, 0x0001);
    sprite(1, 64, 32, 33, 0x0082);
    sprite_row(32 * 64, 3, 1);
    sprite_row(33 * 64, 3, 2);
    compose(3, 0, 3, 0xC0, 0);
    EXPECT_EQ(line[0], 0x21);            // opaque background hides sprite 0 ...
    EXPECT_EQ(line[7], 0x21);            // ... and sprite 1 is never looked at
    EXPECT_EQ(line[8], 256 + 0x10 + 1);  // transparent background shows sprite 0
    EXPECT_EQ(line[16], 0);
    // A transparent pixel of the first sprite passes the dot to the next one.
    vdc.vram[32 * 64 + 3] = 0x7FFF;  // sprite 0 pixel 0 now colour 0
    compose(3, 0, 3, 0xC0, 0);
    EXPECT_EQ(line[0], 256 + 0x20 + 2);
}

TEST_F(Compose, FlipsAndDoubleWidth) {
    // 32-pixel sprite at SATB X 32 + 300, pattern 32 (left) and 33 (right, +64 words).
    sprite(0, 64, 332, 32, 0x0100);
    vdc.vram[32 * 64] = 0x8000;       // left cell: leftmost pixel colour 1
    vdc.vram[33 * 64 + 16] = 0x0001;  // right cell: rightmost pixel colour 2
    std::vector<std::uint16_t> wide(400);
    render_scanline_indices(vdc, 0, 0, 0, 0x40, 0, wide, false);
    EXPECT_EQ(wide[299], 0);
    EXPECT_EQ(wide[300], 257);
    EXPECT_EQ(wide[331], 258);
    EXPECT_EQ(wide[332], 0);
    // X-flipped: the right cell's pattern moves to the left and each is mirrored.
    vdc.satb[3] = 0x0900;
    render_scanline_indices(vdc, 0, 0, 0, 0x40, 0, wide, false);
    EXPECT_EQ(wide[300], 258);
    EXPECT_EQ(wide[331], 257);
    // Y flip of a 16-line sprite: line 0 shows row 15.
    vdc.satb[3] = 0x8000;
    vdc.vram[32 * 64 + 15] = 0xFFFF;
    vdc.vram[32 * 64] = 0;
    render_scanline_indices(vdc, 0, 0, 0, 0x40, 0, wide, false);
    EXPECT_EQ(wide[300], 257);
    EXPECT_EQ(wide[315], 257);
}

TEST_F(Compose, SpriteListStopsAtSixteenCells) {
    for (int i = 0; i < 20; ++i) sprite(i, 64 + 5, 32 + i, 0, static_cast<std::uint16_t>(i % 16));
    const SpriteList list = detail::sprite_line(vdc.satb, 5, 0);
    EXPECT_EQ(list.count, 16u);
    EXPECT_EQ(list.cells[15].screen_x, 15);
    EXPECT_EQ(list.cells[15].palette_base, 15 * 16);
    EXPECT_EQ(detail::sprite_line(vdc.satb, 21, 0).count, 0u);
    EXPECT_EQ(detail::sprite_line(vdc.satb, 20, 0).count, 16u);
}

TEST_F(Compose, WidthLimit) {
    std::vector<std::uint16_t> most(1024);
    render_scanline_indices(vdc, 0, 0, 0, 0xC0, 0, most, true);
    std::vector<std::uint16_t> too_many(1025);
    try {
        render_scanline_indices(vdc, 0, 0, 0, 0xC0, 0, too_many, true);
        FAIL();
    } catch (const Fault& f) {
        EXPECT_STREQ(f.what(), "video scanline exceeds 1024 pixels");
    }
}

TEST_F(Compose, ControllerVariantMovesTheLatchAndUsesFetchedCells) {
    vdc.vram[0] = 64;
    tile_row(64, 0, 0x0000, 0x1234);
    vdc.sprite_rows[0].screen_x = 4;
    vdc.sprite_rows[0].planes = {0xFFFF, 0, 0, 0};
    vdc.sprite_rows[0].palette_base = 0x30;
    vdc.sprite_row_count = 1;
    render_scanline_indices(vdc, 0, 0, 0, 0xC0, 0, line, true);
    EXPECT_EQ(vdc.vram_latch, 0);
    EXPECT_EQ(line[4], 256 + 0x31);
    std::vector<std::uint16_t> guest(256);
    render_guest_scanline_indices(vdc, 0, 0, 0, 0xC0, 0, guest);
    EXPECT_EQ(guest, line);
    // The last word fetched was plane 2-3 of the last column's tile (map entry 0 => tile 0).
    EXPECT_EQ(vdc.vram_latch, vdc.vram[0 * 16 + 8]);
}

}  // namespace
}  // namespace kov
