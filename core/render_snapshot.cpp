// Snapshot rendering.
#include "core/render_snapshot.hpp"

#include <algorithm>
#include <array>

#include "core/scanline.hpp"
#include "platform/fault.hpp"

namespace kov {

// Builds the frame row by row: each line is composed as palette indices into one reused buffer,
// then looked up in the palette and written as RGB bytes.
VideoFrame render_snapshot(const Vdc& vdc, const Vce& vce, std::span<const std::uint16_t> satb) {
    if (!vdc.enabled || !vce.enabled) throw Fault("snapshot requires VDC and VCE profiles");
    if (!satb.empty() && satb.size() != satb_words_total) throw Fault("snapshot SATB must contain exactly 256 words");
    VideoFrame frame;
    // The low 7 bits count 8-pixel columns less one: 0x1F gives (31 + 1) * 8 = 256 pixels, and the
    // maximum 0x7F gives 1024.
    frame.width = ((vdc.reg(vdc_reg::hdr) & 0x7Fu) + 1) * 8;
    frame.height = (vdc.reg(vdc_reg::vdw) & 0x1FFu) + 1;
    frame.rgb.assign(std::size_t{frame.width} * frame.height * 3, 0);
    const std::uint16_t cr = vdc.reg(vdc_reg::cr);
    const std::uint16_t mwr = vdc.reg(vdc_reg::mwr);
    const bool grey = (vce.control & 0x80) != 0;
    std::array<std::uint16_t, video_max_width> indices{};
    const std::span<std::uint16_t> row_indices(indices.data(), frame.width);
    const std::span<const std::uint16_t> sprites = (cr & 0x40) != 0 ? satb : std::span<const std::uint16_t>{};
    std::uint8_t* out = frame.rgb.data();
    for (std::uint32_t y = 0; y < frame.height; ++y) {
        // With both layers off the row takes entry 256, the first of the sprite half; with only
        // sprites on, uncovered dots get entry 0.
        if ((cr & 0xC0) == 0) {
            std::fill(row_indices.begin(), row_indices.end(), std::uint16_t{256});
        } else {
            // The sum may run past the map's height; the background composer masks it, so the
            // picture wraps.
            detail::render_listed_scanline_indices(vdc, y, vdc.reg(vdc_reg::bxr), vdc.reg(vdc_reg::byr) + y, cr, mwr,
                                                   row_indices, sprites);
        }
        for (std::uint32_t x = 0; x < frame.width; ++x, out += 3) {
            const Rgb& rgb = detail::vce_rgb_table(vce.palette[row_indices[x]] & 0x1FF, grey);
            out[0] = rgb[0];
            out[1] = rgb[1];
            out[2] = rgb[2];
        }
    }
    return frame;
}

}  // namespace kov
