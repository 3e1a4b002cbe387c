// The sprite attribute table's rules for one line, shared by the
// controller's own sprite fetch and the side-effect-free sprite list: which
// entries cover the line, in what order, and where each 16-pixel cell's
// pattern row lies in VRAM.
#pragma once

#include <array>
#include <cstdint>

namespace kov::detail {

inline constexpr std::array<std::int32_t, 4> sprite_heights = {16, 32, 64, 64};
inline constexpr std::array<std::uint32_t, 4> sprite_pattern_masks = {1023, 1021, 1017, 1017};
inline constexpr std::uint32_t satb_entries = 64;
inline constexpr std::uint32_t cells_per_line = 16;

// Sprite access mode 1 fetches two planes only.
inline bool sprite_two_plane(std::uint16_t mwr) { return ((mwr >> 2) & 3) == 1; }

struct SatbCell {
    std::uint32_t sprite = 0;
    std::int32_t screen_x = 0;
    std::uint16_t address = 0;  // plane 0 of this line's pattern row
    std::uint16_t attributes = 0;
};

// Calls `cell(const SatbCell&)` for each cell on `line` in table order: a
// wide sprite gives its left then its right cell. `cell` returns false to
// stop (the line is full).
template <typename Cell>
void for_each_sprite_cell(const std::uint16_t* satb, std::int32_t line, std::uint16_t mwr, Cell&& cell) {
    const bool two_plane = sprite_two_plane(mwr);
    for (std::uint32_t i = 0; i < satb_entries; ++i) {
        const std::uint16_t* e = satb + 4 * i;
        // Most entries miss the line: test Y and height before anything else.
        const std::uint16_t attributes = e[3];
        const std::uint32_t code = (attributes >> 12) & 3;
        const std::int32_t height = sprite_heights[code];
        const std::int32_t row = line - ((e[0] & 0x3FF) - 64);
        if (static_cast<std::uint32_t>(row) >= static_cast<std::uint32_t>(height)) continue;
        const std::int32_t x = e[1] & 0x3FF;
        const std::uint16_t pattern = e[2];
        const std::int32_t r = (attributes & 0x8000) != 0 ? height - 1 - row : row;
        const bool wide = (attributes & 0x0100) != 0;
        const bool x_flip = (attributes & 0x0800) != 0;
        std::uint32_t base = ((pattern >> 1) & sprite_pattern_masks[code]) * 64;
        if (wide) base &= ~0x40u;
        const std::uint32_t row_address = base + static_cast<std::uint32_t>(r / 16) * 128 +
                                          static_cast<std::uint32_t>(r % 16) +
                                          (two_plane && (pattern & 1) != 0 ? 32 : 0);
        SatbCell first{i, x - 32, static_cast<std::uint16_t>(row_address + (wide && x_flip ? 64 : 0)), attributes};
        if (!cell(first)) return;
        if (!wide) continue;
        SatbCell second{i, x - 16, static_cast<std::uint16_t>(row_address + (x_flip ? 0 : 64)), attributes};
        if (!cell(second)) return;
    }
}

}  // namespace kov::detail
