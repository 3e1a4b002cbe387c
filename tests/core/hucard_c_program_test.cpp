// A real program no one here wrote: a C program built with cc65's PC Engine
// target boots as a HuCard; cc65's start-up code and console library program
// the video controller, upload their font and print. The frame shows the
// printed text: each character cell holds the glyph the program uploaded.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "tests/core/support/guest_machine.hpp"
#include "tests/core/support/video_guest.hpp"
#include "tests/core/support/video_reference.hpp"

namespace kov {
namespace {

// What tests/guest/c/pce_hello.c prints, and where (gotoxy column, row).
struct Printed {
    std::uint32_t column;
    std::uint32_t row;
    std::string text;
};
const Printed printed[] = {{2, 3, "HELLO, PC ENGINE!"}, {4, 12, "kov-headless 0123456789"}};

// Colour levels 0..7 to 0..255, from the colour encoder's rule.
std::uint8_t level(std::uint32_t v) { return static_cast<std::uint8_t>(v * 255 / 7); }

struct Booted : ::testing::Test {
    std::vector<std::uint8_t> rom = test::guest_program("pce_hello");
    test::VideoGuestMachine machine{rom};

    void SetUp() override { ASSERT_TRUE(machine.run_frames(6)); }

    std::uint16_t vram(std::uint32_t address) const { return machine.bus.vdc.vram[address]; }
    std::uint32_t map_width() const {
        const std::uint32_t widths[4] = {32, 64, 128, 128};
        return widths[(machine.bus.vdc.registers[9] >> 4) & 3];
    }
    std::uint16_t map_entry(std::uint32_t column, std::uint32_t row) const { return vram(row * map_width() + column); }
};

TEST_F(Booted, EveryPrintedCharacterShowsItsUploadedGlyph) {
    const VideoFrame& frame = machine.bus.vdc.video_output.front;
    ASSERT_GE(frame.width, 8u * 28);
    ASSERT_GE(frame.height, 8u * 14);
    const auto& palette = machine.bus.vce.palette;
    std::set<std::uint64_t> distinct_glyphs;
    std::int32_t tile_offset = -1;
    for (const Printed& line : printed) {
        for (std::size_t i = 0; i < line.text.size(); ++i) {
            const auto ch = static_cast<unsigned char>(line.text[i]);
            const std::uint32_t column = line.column + static_cast<std::uint32_t>(i);
            SCOPED_TRACE(std::string("character '") + line.text[i] + "' at column " + std::to_string(column));
            const std::uint16_t entry = map_entry(column, line.row);
            // One font: every character's tile lies the same distance from its code.
            const std::int32_t offset = std::int32_t{entry & 0x7FF} - ch;
            if (tile_offset < 0) tile_offset = offset;
            EXPECT_EQ(offset, tile_offset);
            // The glyph as uploaded: plane 0 of the tile's eight rows.
            const std::uint32_t tile_address = (entry & 0x7FFu) * 16;
            std::uint64_t glyph = 0;
            for (std::uint32_t y = 0; y < 8; ++y) glyph = glyph << 8 | (vram(tile_address + y) & 0xFF);
            if (ch != ' ') {
                EXPECT_NE(glyph, 0u);
                distinct_glyphs.insert(glyph);
            }
            for (std::uint32_t y = 0; y < 8; ++y) {
                const std::uint16_t words[2] = {vram(tile_address + y), vram(tile_address + y + 8)};
                for (std::uint32_t x = 0; x < 8; ++x) {
                    const std::uint32_t bit = 7 - x;
                    const std::uint32_t colour = ((words[0] >> bit) & 1) | ((words[0] >> (bit + 8)) & 1) << 1 |
                                                 ((words[1] >> bit) & 1) << 2 | ((words[1] >> (bit + 8)) & 1) << 3;
                    const std::uint16_t c = palette[colour == 0 ? 0 : (entry >> 12) * 16 + colour];
                    const std::size_t at = ((std::size_t{line.row} * 8 + y) * frame.width + column * 8 + x) * 3;
                    SCOPED_TRACE("pixel " + std::to_string(x) + "," + std::to_string(y));
                    ASSERT_EQ(frame.rgb[at], level((c >> 3) & 7));
                    ASSERT_EQ(frame.rgb[at + 1], level((c >> 6) & 7));
                    ASSERT_EQ(frame.rgb[at + 2], level(c & 7));
                }
            }
        }
    }
    // Text, not a blank or a single repeated cell: "HELLO, PC ENGINE!" and
    // "kov-headless 0123456789" have 31 different non-blank characters.
    EXPECT_EQ(distinct_glyphs.size(), 31u);
    // The text colour differs from the background, so the glyphs show.
    EXPECT_NE(palette[(map_entry(2, 3) >> 12) * 16 + 1], palette[0]);
}

TEST_F(Booted, WholeFrameMatchesTheReferenceOfWhatTheProgramSetUp) {
    const VideoFrame& frame = machine.bus.vdc.video_output.front;
    const Vdc& vdc = machine.bus.vdc;
    test::Scene scene;
    scene.width = frame.width;
    scene.height = frame.height;
    std::copy(machine.bus.vce.palette.begin(), machine.bus.vce.palette.end(), scene.palette.begin());
    std::copy(vdc.vram.begin(), vdc.vram.begin() + 32768, scene.vram.begin());
    std::copy(vdc.satb.begin(), vdc.satb.end(), scene.satb.begin());
    scene.mwr = vdc.registers[9];
    ASSERT_EQ(vdc.registers[7], 0);  // the console library never scrolls
    ASSERT_EQ(vdc.registers[8], 0);
    for (std::uint32_t r = 0; r < scene.height; ++r) {
        scene.rows.push_back({0, static_cast<std::uint16_t>(r), vdc.registers[5]});
    }
    const VideoFrame expected = test::reference_picture(scene, "hucard_c_program");
    EXPECT_EQ(test::first_difference(frame, expected), "");
}

}  // namespace
}  // namespace kov
