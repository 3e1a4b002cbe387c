// Line composition of background and sprites, in a side-effect-free form and
// in the controller's own form that reads the background through its latch.
#include "core/scanline.hpp"

#include <algorithm>
#include <cstring>

#include "core/sprite_cells.hpp"
#include "platform/fault.hpp"

namespace kov {

namespace {

constexpr std::array<std::uint32_t, 4> map_widths_tiles = {32, 64, 128, 128};

// Colours are built four pixels at a time in the 16-bit lanes of a 64-bit
// word, pixel 0 in the lowest lane. A plane nibble spreads to the lanes with
// its high bit first (the leftmost pixel is the highest bit), or, for an
// X-flipped sprite, its low bit first.
constexpr std::array<std::uint64_t, 16> build_lanes(bool reversed) {
    std::array<std::uint64_t, 16> t{};
    for (std::uint32_t n = 0; n < 16; ++n) {
        for (std::uint32_t i = 0; i < 4; ++i) {
            const std::uint32_t bit = reversed ? i : 3 - i;
            t[n] |= std::uint64_t{(n >> bit) & 1u} << (16 * i);
        }
    }
    return t;
}
constexpr std::array<std::uint64_t, 16> nibble_lanes = build_lanes(false);
constexpr std::array<std::uint64_t, 16> nibble_lanes_flipped = build_lanes(true);
constexpr std::uint64_t lane_ones = 0x0001000100010001ull;

// The four colours (0..15) of one nibble of each plane, in lanes.
inline std::uint64_t lane_colours(const std::array<std::uint64_t, 16>& lanes, std::uint32_t p0, std::uint32_t p1,
                                  std::uint32_t p2, std::uint32_t p3, std::uint32_t shift) {
    return lanes[(p0 >> shift) & 15] | lanes[(p1 >> shift) & 15] << 1 | lanes[(p2 >> shift) & 15] << 2 |
           lanes[(p3 >> shift) & 15] << 3;
}

// 0xFFFF in each lane whose colour (0..15) is not 0.
inline std::uint64_t opaque_lanes(std::uint64_t colours) {
    return ((colours | colours >> 1 | colours >> 2 | colours >> 3) & lane_ones) * 0xFFFF;
}

// VRAM as the controller's display fetch sees it: addresses with bit 15 set
// read the latch. `Latching` readers move the latch with each word read; the
// latch is kept in a local and stored back once, since nothing can look at
// it in between.
template <bool Latching>
struct VramReader {
    const std::uint16_t* vram;
    std::uint16_t latch;

    std::uint16_t operator()(std::uint16_t address) {
        if ((address & 0x8000) != 0) return latch;
        const std::uint16_t word = vram[address];
        if constexpr (Latching) latch = word;
        return word;
    }
};

// Eight pixels in the 16-bit lanes of one 128-bit vector, pixel 0 in the
// lowest lane. A plane byte spreads to the lanes with its high bit in pixel 0.
typedef std::uint16_t Lanes8 __attribute__((vector_size(16)));

constexpr std::array<std::array<std::uint16_t, 8>, 256> build_byte_lanes() {
    std::array<std::array<std::uint16_t, 8>, 256> t{};
    for (std::uint32_t b = 0; b < 256; ++b) {
        for (std::uint32_t i = 0; i < 8; ++i) t[b][i] = static_cast<std::uint16_t>((b >> (7 - i)) & 1u);
    }
    return t;
}
alignas(16) constexpr std::array<std::array<std::uint16_t, 8>, 256> byte_lanes = build_byte_lanes();

inline Lanes8 spread(std::uint32_t byte) {
    Lanes8 v;
    std::memcpy(&v, byte_lanes[byte].data(), sizeof v);
    return v;
}

// The eight pixels of one tile row: palette * 16 + colour, or 0 for colour 0.
inline Lanes8 tile_pixels(std::uint16_t planes01, std::uint16_t planes23, std::uint16_t palette) {
    const Lanes8 colours = spread(planes01 & 0xFF) | spread(planes01 >> 8) << 1 | spread(planes23 & 0xFF) << 2 |
                           spread(planes23 >> 8) << 3;
    const Lanes8 zero = {};
    // Each lane of a comparison is all ones where it holds.
    const auto opaque = reinterpret_cast<Lanes8>(colours != zero);
    return (colours | palette) & opaque;
}

// The background of one line. `read` fetches one VRAM word; it is called in
// the controller's per-dot order (map entry, then planes 0-1, then 2-3), once
// per 8-pixel tile column, since all dots of a column read the same words.
// Whole tiles are drawn from the column holding the first dot; a line whose
// first dot is inside a tile is drawn into a scratch row and shifted.
template <typename Read>
void compose_background(Read& read, std::uint32_t scroll_x, std::uint32_t scroll_y, std::uint16_t mwr,
                        std::span<std::uint16_t> out) {
    const std::uint32_t map_width = map_widths_tiles[(mwr >> 4) & 3];
    const std::uint32_t column_mask = map_width - 1;
    const std::uint32_t tile_row = (scroll_y & ((mwr & 0x40) != 0 ? 0x1F8u : 0xF8u)) / 8;
    const bool two_plane = (mwr & 3) == 3;
    const std::uint32_t tile_mask = two_plane ? 0xFFF : 0x7FF;
    const bool upper_pair = two_plane && (mwr & 0x80) != 0;
    const std::uint32_t fine_y = scroll_y % 8;
    const std::uint32_t fine_x = scroll_x % 8;
    const std::size_t n = out.size();
    if (n == 0) return;
    const std::size_t tiles = (fine_x + n + 7) / 8;
    alignas(16) std::array<std::uint16_t, video_max_width + 16> scratch;
    const bool direct = fine_x == 0 && n % 8 == 0;
    std::uint16_t* const dst = direct ? out.data() : scratch.data();
    std::uint32_t column = scroll_x / 8;
    const auto map_row = static_cast<std::uint16_t>(tile_row * map_width);
    for (std::size_t t = 0; t < tiles; ++t, ++column) {
        const std::uint16_t entry = read(static_cast<std::uint16_t>(map_row + (column & column_mask)));
        const auto row = static_cast<std::uint16_t>((entry & tile_mask) * 16 + fine_y);
        std::uint16_t planes01;
        std::uint16_t planes23 = 0;
        if (upper_pair) {
            planes01 = read(static_cast<std::uint16_t>(row | 8));
        } else {
            planes01 = read(row);
            if (!two_plane) planes23 = read(static_cast<std::uint16_t>(row | 8));
        }
        const Lanes8 pixels = tile_pixels(planes01, planes23, static_cast<std::uint16_t>((entry >> 12) * 16));
        std::memcpy(dst + 8 * t, &pixels, sizeof pixels);
    }
    if (!direct) std::memcpy(out.data(), scratch.data() + fine_x, n * sizeof(std::uint16_t));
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
    // Cells are drawn from the last to the first, each over the ones after
    // it, so that at every dot the first cell with a non-zero colour is left.
    // A margin of one cell on both sides takes the parts beyond the line.
    constexpr std::int32_t margin = 16;
    std::array<std::uint16_t, video_max_width + 2 * margin> sprite;
    std::array<std::uint16_t, video_max_width + 2 * margin> priority;  // 0xFFFF: in front of the background
    std::array<CellPixels, detail::cells_per_line> cells;
    std::uint32_t shown = 0;
    std::int32_t first = n;
    std::int32_t last = 0;
    for (std::uint32_t i = 0; i < count && shown < cells.size(); ++i) {
        const CellPixels c = cell(i);
        if (c.screen_x >= n || c.screen_x <= -16) continue;
        first = std::min(first, c.screen_x);
        last = std::max(last, c.screen_x + 16);
        if ((c.planes[0] | c.planes[1] | c.planes[2] | c.planes[3]) != 0) cells[shown++] = c;
    }
    if (shown == 0) return;
    std::fill(sprite.begin() + (first + margin), sprite.begin() + (last + margin), std::uint16_t{0});
    std::fill(priority.begin() + (first + margin), priority.begin() + (last + margin), std::uint16_t{0});
    for (std::uint32_t i = shown; i-- > 0;) {
        const CellPixels& c = cells[i];
        const std::uint64_t base = std::uint64_t{static_cast<std::uint16_t>(256 + c.palette_base)} * lane_ones;
        const std::uint64_t front = c.priority ? ~std::uint64_t{0} : 0;
        const auto& lanes = c.x_flip ? nibble_lanes_flipped : nibble_lanes;
        std::uint16_t* const sp = sprite.data() + (c.screen_x + margin);
        std::uint16_t* const pr = priority.data() + (c.screen_x + margin);
        for (std::uint32_t g = 0; g < 4; ++g) {
            // Pixels 4g..4g+3: the plane bits 15-4g downwards, or 4g upwards when flipped.
            const std::uint32_t shift = c.x_flip ? 4 * g : 12 - 4 * g;
            const std::uint64_t colours = lane_colours(lanes, c.planes[0], c.planes[1], c.planes[2], c.planes[3], shift);
            const std::uint64_t mask = opaque_lanes(colours);
            std::uint64_t s_old;
            std::uint64_t p_old;
            std::memcpy(&s_old, sp + 4 * g, 8);
            std::memcpy(&p_old, pr + 4 * g, 8);
            const std::uint64_t s_new = (s_old & ~mask) | ((colours | base) & mask);
            const std::uint64_t p_new = (p_old & ~mask) | (front & mask);
            std::memcpy(sp + 4 * g, &s_new, 8);
            std::memcpy(pr + 4 * g, &p_new, 8);
        }
    }
    const std::int32_t from = std::max(first, 0);
    const std::int32_t to = std::min(last, n);
    std::uint16_t* const dst = out.data();
    for (std::int32_t x = from; x < to; ++x) {
        const std::uint16_t s = sprite[static_cast<std::size_t>(x + margin)];
        const std::uint16_t p = priority[static_cast<std::size_t>(x + margin)];
        const std::uint16_t o = dst[x];
        const bool take = s != 0 && (p != 0 || (o & 15) == 0);
        dst[x] = take ? s : o;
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
    VramReader<false> read{vdc.vram.data(), vdc.vram_latch};
    compose_background(read, scroll_x, scroll_y, mwr, out);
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
        VramReader<true> read{vdc.vram.data(), vdc.vram_latch};
        compose_background(read, scroll_x, scroll_y, mwr, out);
        vdc.vram_latch = read.latch;
    } else {
        std::fill(out.begin(), out.end(), std::uint16_t{0});
    }
    compose_fetched_sprites(vdc, cr, out);
}

}  // namespace kov
