// Where the frame lands in the window for each display mode: a pure
// computation in whole output pixels, shared by drawing and by tests.
#pragma once

#include <cstdint>

namespace kov {

struct PresentationRect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t w = 0;
    std::int32_t h = 0;

    bool operator==(const PresentationRect&) const = default;
};

// mode 0 integer, 1 square, 2 4:3, 3 16:9; anything else is square.
// Integer mode scales by the largest whole multiple that fits and falls back
// to letterboxing when the output is smaller than the frame. Letterboxing
// fills the output along the limiting axis and centres the other one.
PresentationRect presentation_rect(std::uint32_t mode, std::uint32_t frame_width,
                                   std::uint32_t frame_height, std::uint32_t output_width,
                                   std::uint32_t output_height);

}  // namespace kov
