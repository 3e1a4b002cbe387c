// Line composition: one line of palette indices from the background map and
// tiles in VRAM, then the sprites with their priority rule. Index 0 is the
// backdrop, 1..255 background palette * 16 + colour, 256..511 sprite colours.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "core/vdc.hpp"

namespace kov {

// One 16-pixel sprite cell listed from a sprite attribute table for a line.
struct SpriteCell {
    std::int32_t screen_x = 0;
    std::int32_t pattern_address = 0;  // plane 0 of this line's row (16 bits used)
    std::int32_t palette_base = 0;
    bool x_flip = false;
    bool priority = false;

    bool operator==(const SpriteCell&) const = default;
};

struct SpriteList {
    std::array<SpriteCell, 16> cells{};
    std::uint32_t count = 0;
};

// Side-effect free. With `fetched_sprites` the sprites are the controller's
// fetched cells, otherwise they are listed from its table for `line`.
void render_scanline_indices(const Vdc& vdc, std::uint32_t line, std::uint32_t scroll_x, std::uint32_t scroll_y,
                             std::uint16_t cr, std::uint16_t mwr, std::span<std::uint16_t> out,
                             bool fetched_sprites);

// The controller's own display fetch: fetched sprites, and the background
// words read through the controller so that its VRAM latch follows them.
void render_guest_scanline_indices(Vdc& vdc, std::uint32_t line, std::uint32_t scroll_x, std::uint32_t scroll_y,
                                   std::uint16_t cr, std::uint16_t mwr, std::span<std::uint16_t> out);

namespace detail {

// Up to sixteen cells covering `line` (sprite Y 64 is line 0), in table order.
SpriteList sprite_line(std::span<const std::uint16_t, 256> satb, std::uint32_t line, std::uint16_t mwr);

// Side-effect-free composition with sprites listed from `satb` (empty: none).
void render_listed_scanline_indices(const Vdc& vdc, std::uint32_t line, std::uint32_t scroll_x,
                                    std::uint32_t scroll_y, std::uint16_t cr, std::uint16_t mwr,
                                    std::span<std::uint16_t> out, std::span<const std::uint16_t> satb);

}  // namespace detail

}  // namespace kov
