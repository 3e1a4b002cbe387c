// Line composition of background and sprites, in a side-effect-free form and
// in the controller's own form that reads the background through its latch.
#include "core/scanline.hpp"

#include <algorithm>

#include "core/sprite_cells.hpp"
#include "platform/fault.hpp"

namespace kov {

namespace {

constexpr std::array<std::uint32_t, 4> map_widths_tiles = {32, 64, 128, 128};

// Byte b spread so that its bit 7 - i lands in bit 4 * (7 - i): four spread
// plane bytes ORed at shifts 0..3 give eight 4-bit colours, pixel 0 in the
// top nibble.
constexpr std::array<std::uint32_t, 256> build_spread() {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t b = 0; b < 256; ++b) {
        for (std::uint32_t i = 0; i < 8; ++i) t[b] |= ((b >> i) & 1u) << (4 * i);
    }
    return t;
}
constexpr std::array<std::uint32_t, 256> spread = build_spread();

inline std::uint32_t tile_row_colours(std::uint16_t planes01, std::uint16_t planes23) {
    return spread[planes01 & 0xFF] | spread[planes01 >> 8] << 1 | spread[planes23 & 0xFF] << 2 |
           spread[planes23 >> 8] << 3;
}

// The background of one line. `read` fetches one VRAM word; it is called in
// the controller's per-dot order (map entry, then planes 0-1, then 2-3), once
// per 8-pixel tile column, since all dots of a column read the same words.
template <typename Read>
void compose_background(Read&& read, std::uint32_t scroll_x, std::uint32_t scroll_y, std::uint16_t mwr,
                        std::span<std::uint16_t> out) {
    const std::uint32_t map_width = map_widths_tiles[(mwr >> 4) & 3];
    const std::uint32_t px_mask = map_width * 8 - 1;
    const std::uint32_t tile_row = (scroll_y & ((mwr & 0x40) != 0 ? 0x1F8u : 0xF8u)) / 8;
    const bool two_plane = (mwr & 3) == 3;
    const std::uint32_t tile_mask = two_plane ? 0xFFF : 0x7FF;
    const bool upper_pair = two_plane && (mwr & 0x80) != 0;
    const std::size_t n = out.size();
    std::size_t x = 0;
    while (x < n) {
        const std::uint32_t px = (scroll_x + static_cast<std::uint32_t>(x)) & px_mask;
        const std::uint16_t entry = read(static_cast<std::uint16_t>(tile_row * map_width + px / 8));
        const auto row = static_cast<std::uint16_t>((entry & tile_mask) * 16 + scroll_y % 8);
        std::uint16_t planes01;
        std::uint16_t planes23 = 0;
        if (upper_pair) {
            planes01 = read(static_cast<std::uint16_t>(row | 8));
        } else {
            planes01 = read(row);
            if (!two_plane) planes23 = read(static_cast<std::uint16_t>(row | 8));
        }
        const auto palette = static_cast<std::uint16_t>((entry >> 12) * 16);
        const std::uint32_t colours = tile_row_colours(planes01, planes23);
        for (std::uint32_t b = px % 8; b < 8 && x < n; ++b, ++x) {
            const std::uint32_t colour = (colours >> (4 * (7 - b))) & 15;
            out[x] = colour == 0 ? 0 : static_cast<std::uint16_t>(palette + colour);
        }
    }
}

// Sprites over the background: at each dot the first cell (in order) with a
// non-zero colour decides; it shows in front of opaque background only with
// its priority bit. `cell(i, planes)` describes cell i.
struct CellPixels {
    std::int32_t screen_x;
    std::uint16_t planes[4];
    std::uint32_t palette_base;
    bool x_flip;
    bool priority;
};

template <typename Cell>
void compose_sprites(std::uint32_t count, Cell&& cell, std::span<std::uint16_t> out) {
    const auto n = static_cast<std::int32_t>(out.size());
    std::array<std::uint16_t, video_max_width> sprite;
    std::array<bool, video_max_width> priority;
    // Only the dots some cell covers are cleared and merged.
    std::int32_t first = n;
    std::int32_t last = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        const CellPixels c = cell(i);
        if (c.screen_x >= n || c.screen_x <= -16) continue;
        const std::int32_t from = std::max(c.screen_x, 0);
        const std::int32_t to = std::min(c.screen_x + 16, n);
        if (first >= last) {
            std::fill(sprite.begin() + from, sprite.begin() + to, std::uint16_t{0});
            first = from;
            last = to;
        } else {
            // The covered span grows to include the cell and any gap before it.
            if (from < first) std::fill(sprite.begin() + from, sprite.begin() + first, std::uint16_t{0});
            if (to > last) std::fill(sprite.begin() + last, sprite.begin() + to, std::uint16_t{0});
            first = std::min(first, from);
            last = std::max(last, to);
        }
        const std::uint32_t opaque = c.planes[0] | c.planes[1] | c.planes[2] | c.planes[3];
        if (opaque == 0) continue;
        for (std::int32_t d = 0; d < 16; ++d) {
            const std::int32_t bit = c.x_flip ? d : 15 - d;
            if (((opaque >> bit) & 1) == 0) continue;
            const std::int32_t x = c.screen_x + d;
            if (x < 0 || x >= n || sprite[static_cast<std::size_t>(x)] != 0) continue;
            const std::uint32_t colour = ((c.planes[0] >> bit) & 1) | (((c.planes[1] >> bit) & 1) << 1) |
                                         (((c.planes[2] >> bit) & 1) << 2) | (((c.planes[3] >> bit) & 1) << 3);
            sprite[static_cast<std::size_t>(x)] = static_cast<std::uint16_t>(256 + c.palette_base + colour);
            priority[static_cast<std::size_t>(x)] = c.priority;
        }
    }
    for (std::int32_t x = first; x < last; ++x) {
        const auto i = static_cast<std::size_t>(x);
        if (sprite[i] != 0 && (priority[i] || (out[i] & 15) == 0)) out[i] = sprite[i];
    }
}

void check_width(std::span<std::uint16_t> out) {
    if (out.size() > video_max_width) throw Fault("video scanline exceeds 1024 pixels");
}

void compose_fetched_sprites(const Vdc& vdc, std::uint16_t cr, std::span<std::uint16_t> out) {
    if ((cr & 0x40) == 0 || vdc.sprite_row_count == 0) return;
    compose_sprites(
        vdc.sprite_row_count,
        [&](std::uint32_t i) {
            const SpriteRow& r = vdc.sprite_rows[i];
            return CellPixels{r.screen_x, {r.planes[0], r.planes[1], r.planes[2], r.planes[3]}, r.palette_base,
                              r.x_flip, r.priority};
        },
        out);
}

void compose_listed_sprites(const Vdc& vdc, const SpriteList& list, std::uint16_t mwr,
                            std::span<std::uint16_t> out) {
    const std::uint32_t plane_count = detail::sprite_two_plane(mwr) ? 2 : 4;
    compose_sprites(
        list.count,
        [&](std::uint32_t i) {
            const SpriteCell& s = list.cells[i];
            CellPixels c{s.screen_x, {0, 0, 0, 0}, static_cast<std::uint32_t>(s.palette_base), s.x_flip, s.priority};
            for (std::uint32_t k = 0; k < plane_count; ++k) {
                c.planes[k] = vdc.peek_vram(static_cast<std::uint16_t>(s.pattern_address + 16 * static_cast<std::int32_t>(k)));
            }
            return c;
        },
        out);
}

void compose_background_peek(const Vdc& vdc, std::uint32_t scroll_x, std::uint32_t scroll_y, std::uint16_t cr,
                             std::uint16_t mwr, std::span<std::uint16_t> out) {
    if ((cr & 0x80) == 0) {
        std::fill(out.begin(), out.end(), std::uint16_t{0});
        return;
    }
    compose_background([&](std::uint16_t a) { return vdc.peek_vram(a); }, scroll_x, scroll_y, mwr, out);
}

}  // namespace

SpriteList detail::sprite_line(std::span<const std::uint16_t, 256> satb, std::uint32_t line, std::uint16_t mwr) {
    SpriteList list;
    for_each_sprite_cell(satb.data(), static_cast<std::int32_t>(line), mwr, [&](const SatbCell& cell) {
        if (list.count == cells_per_line) return false;
        list.cells[list.count++] = SpriteCell{cell.screen_x, cell.address,
                                              static_cast<std::int32_t>((cell.attributes & 15u) * 16),
                                              (cell.attributes & 0x0800) != 0, (cell.attributes & 0x0080) != 0};
        return true;
    });
    return list;
}

void detail::render_listed_scanline_indices(const Vdc& vdc, std::uint32_t line, std::uint32_t scroll_x,
                                            std::uint32_t scroll_y, std::uint16_t cr, std::uint16_t mwr,
                                            std::span<std::uint16_t> out, std::span<const std::uint16_t> satb) {
    check_width(out);
    compose_background_peek(vdc, scroll_x, scroll_y, cr, mwr, out);
    if ((cr & 0x40) == 0 || satb.size() != satb_words_total) return;
    const SpriteList list = sprite_line(satb.first<256>(), line, mwr);
    compose_listed_sprites(vdc, list, mwr, out);
}

void render_scanline_indices(const Vdc& vdc, std::uint32_t line, std::uint32_t scroll_x, std::uint32_t scroll_y,
                             std::uint16_t cr, std::uint16_t mwr, std::span<std::uint16_t> out,
                             bool fetched_sprites) {
    if (!fetched_sprites) {
        detail::render_listed_scanline_indices(vdc, line, scroll_x, scroll_y, cr, mwr, out, vdc.satb);
        return;
    }
    check_width(out);
    compose_background_peek(vdc, scroll_x, scroll_y, cr, mwr, out);
    compose_fetched_sprites(vdc, cr, out);
}

void render_guest_scanline_indices(Vdc& vdc, std::uint32_t, std::uint32_t scroll_x, std::uint32_t scroll_y,
                                   std::uint16_t cr, std::uint16_t mwr, std::span<std::uint16_t> out) {
    check_width(out);
    if ((cr & 0x80) != 0) {
        compose_background([&](std::uint16_t a) { return vdc.read_vram(a); }, scroll_x, scroll_y, mwr, out);
    } else {
        std::fill(out.begin(), out.end(), std::uint16_t{0});
    }
    compose_fetched_sprites(vdc, cr, out);
}

}  // namespace kov
