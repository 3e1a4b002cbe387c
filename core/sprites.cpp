// Video display controller sprites: the per-line fetch of up to sixteen
// cells for the next line (overflow beyond that) and the sprite-0 collision
// test at the display start.
#include <algorithm>
#include <array>

#include "core/sprite_cells.hpp"
#include "core/vdc.hpp"

namespace kov {

// Collects the sprite cells covering raster_line into sprite_rows together with their pattern
// words, and tests those stored rows for sprite 0 touching another sprite. The collision test
// reads neither the table nor VRAM itself, so it sees the line of the latest fetch and must run
// before another fetch resets the count. It marks opaque pixels in a line-wide array and signals
// at most once per call.
void Vdc::fetch_sprite_rows() {
    sprite_row_count = 0;
    const std::uint32_t plane_count = detail::sprite_two_plane(latched_mwr) ? 2 : 4;
    detail::for_each_sprite_cell(satb.data(), static_cast<std::int32_t>(raster_line), latched_mwr,
                                 [&](const detail::SatbCell& cell) {
                                     // Exactly sprite_rows_max cells is no overflow: the flag
                                     // needs one more cell, which may be just the right half of a
                                     // wide sprite.
                                     if (sprite_row_count == sprite_rows_max) {
                                         sprite_overflow = true;
                                         return false;
                                     }
                                     SpriteRow& row = sprite_rows[sprite_row_count++];
                                     row.screen_x = cell.screen_x;
                                     row.sprite = cell.sprite;
                                     row.x_flip = (cell.attributes & 0x0800) != 0;
                                     row.palette_base = (cell.attributes & 15u) * 16;
                                     row.priority = (cell.attributes & 0x0080) != 0;
                                     // In two-plane mode planes 2 and 3 are not loaded, and old
                                     // words left there would count as opaque in sprite_collision.
                                     row.planes = {};
                                     for (std::uint32_t k = 0; k < plane_count; ++k) {
                                         row.planes[k] = read_vram(static_cast<std::uint16_t>(cell.address + 16 * k));
                                     }
                                     return true;
                                 });
}

void Vdc::sprite_collision() {
    if ((registers[vdc_reg::cr] & 0x01) == 0) return;
    std::array<bool, video_max_width> occupied{};
    const auto width = static_cast<std::int32_t>(h_phase_dots[1]);
    // Later cells first, so sprite 0 (always first in table order) meets
    // every other sprite already marked.
    for (std::uint32_t i = sprite_row_count; i-- > 0;) {
        const SpriteRow& cell = sprite_rows[i];
        if (cell.screen_x < -15) continue;
        const std::uint16_t opaque = cell.planes[0] | cell.planes[1] | cell.planes[2] | cell.planes[3];
        // Skips columns left of the screen: screen_x -5 starts at c = 5, which is p = 0.
        for (std::int32_t c = std::max(-cell.screen_x, 0); c < 16; ++c) {
            const std::int32_t p = cell.screen_x + c;
            if (p >= width) break;
            if (((opaque >> (cell.x_flip ? c : 15 - c)) & 1) == 0) continue;
            // A wide sprite 0 cannot hit itself, since its two cells cover separate columns.
            if (cell.sprite == 0 && occupied[static_cast<std::size_t>(p)]) {
                signal(vdc_status::collision);
                return;
            }
            occupied[static_cast<std::size_t>(p)] = true;
        }
    }
}

}  // namespace kov
