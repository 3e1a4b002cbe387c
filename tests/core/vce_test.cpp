// Colour encoder ports and the colour conversion, grey output included.
#include <gtest/gtest.h>

#include "core/vce.hpp"

namespace kov {
namespace {

TEST(VcePorts, PaletteWriteAndReadWithAutoIncrementAndWrap) {
    Vce vce;
    vce.write(2, 0xFF);
    vce.write(3, 0x01);  // address 511
    EXPECT_EQ(vce.address, 511);
    vce.write(4, 0x5A);
    vce.write(5, 0x03);  // only bit 0 of the high byte is kept
    EXPECT_EQ(vce.palette[511], 0x15A);
    EXPECT_EQ(vce.address, 0);
    vce.write(3, 0x01);
    vce.write(2, 0xFF);
    EXPECT_EQ(vce.read(4), 0x5A);
    EXPECT_EQ(vce.read(5), 0xFF);
    EXPECT_EQ(vce.address, 0);
    EXPECT_EQ(vce.read(5), 0xFE);  // entry 0, bit 8 clear
    EXPECT_EQ(vce.address, 1);
    // A low-byte write keeps bit 8.
    vce.write(3, 1);
    vce.write(2, 0xFF);
    vce.write(4, 0x00);
    EXPECT_EQ(vce.palette[511], 0x100);
    for (std::uint32_t port : {0u, 1u, 2u, 3u, 6u, 7u}) EXPECT_EQ(vce.read(port), 0xFF) << port;
    EXPECT_EQ(vce.writes, 9u);
    EXPECT_EQ(vce.reads, 9u);
}

TEST(VcePorts, ControlAndUnusedPorts) {
    Vce vce;
    vce.write(0, 0x87);
    vce.write(1, 0x55);
    vce.write(6, 0x55);
    vce.write(8, 0x12);  // port 8 is port 0 again
    EXPECT_EQ(vce.control, 0x12);
    EXPECT_EQ(vce.address, 0);
}

TEST(VceColour, ConversionTable) {
    struct Row {
        std::uint16_t colour;
        std::uint8_t control;
        Rgb rgb;
    };
    // Levels 0,36,72,109,145,182,218,255; grey = 0.299 R + 0.587 G + 0.114 B
    // in double precision, truncated (values worked out with a short script).
    const Row rows[] = {
        {0x1FF, 0x00, {255, 255, 255}}, {0x038, 0x00, {255, 0, 0}}, {0x1C0, 0x00, {0, 255, 0}},
        {0x007, 0x00, {0, 0, 255}},     {0x123, 0x00, {145, 145, 109}},
        {0x038, 0x80, {76, 76, 76}},    {0x1C0, 0x80, {149, 149, 149}}, {0x007, 0x80, {29, 29, 29}},
        {0x1FF, 0x80, {255, 255, 255}}, {0x123, 0x80, {140, 140, 140}},
        // 182 * (0.299 + 0.587 + 0.114) comes out just below 182.
        {0x16D, 0x80, {181, 181, 181}}, {0x16D, 0x7F, {182, 182, 182}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.colour);
        EXPECT_EQ(vce_rgb(row.colour, row.control), row.rgb);
        EXPECT_EQ(detail::vce_rgb_table(row.colour, (row.control & 0x80) != 0), row.rgb);
    }
}

TEST(VceColour, TableMatchesTheConversionEverywhere) {
    for (std::uint16_t c = 0; c < 512; ++c) {
        ASSERT_EQ(detail::vce_rgb_table(c, false), vce_rgb(c, 0)) << c;
        ASSERT_EQ(detail::vce_rgb_table(c, true), vce_rgb(c, 0x80)) << c;
    }
}

}  // namespace
}  // namespace kov
