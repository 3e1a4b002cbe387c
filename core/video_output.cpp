// Continuous video output: frame buffers, the per-line scroll and control
// latches, and the dot-by-dot drawing of the raster's display phases.
#include "core/video_output.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <span>
#include <utility>

#include "core/scanline.hpp"
#include "core/vce.hpp"
#include "core/vdc.hpp"
#include "platform/fault.hpp"

namespace kov {

namespace {
// Colour index of palette entry 256: what a blanked display shows.
constexpr std::uint16_t blank_index = 256;
// Pixels are stored from packed R | G << 8 | B << 16 words byte for byte.
static_assert(std::endian::native == std::endian::little, "packed pixel stores assume a little-endian host");
}  // namespace

void VideoOutput::enable(const Vdc& vdc) {
    if (!vdc.enabled || !vdc.raster_enabled) throw Fault("continuous video requires the raster profile");
    if (vdc.master_ticks != 0) throw Fault("continuous video must be enabled before guest execution");
    *this = VideoOutput{};
    enabled = true;
    // Both frames keep the largest picture's storage, so drawing and
    // swapping never allocate.
    front.rgb.reserve(video_frame_capacity);
    back.rgb.reserve(video_frame_capacity);
    reset_latches(vdc);
    prepare_frame(vdc);
}

void VideoOutput::reset_latches(const Vdc& vdc) {
    const std::uint16_t cr = vdc.reg(vdc_reg::cr);
    cr_latch = cr;
    mwr_latch = vdc.reg(vdc_reg::mwr);
    blank = (cr & 0xC0) == 0;
    scroll_x = vdc.reg(vdc_reg::bxr);
    latched_byr = vdc.reg(vdc_reg::byr);
    scroll_y = latched_byr;
    byr_written = false;
    y_increment = false;
    x_latch_tick = -1;
    y_latch_tick = -1;
    late_byr_tick = -1;
    early_bxr = false;
}

void VideoOutput::prepare_frame(const Vdc& vdc) {
    const std::uint32_t width = vdc.h_phase_dots[1];
    const std::uint32_t height = vdc.v_phase_lines[1];
    if (width < 1 || width > video_max_width || height < 1 || height > video_max_height) {
        throw Fault("continuous video frame geometry exceeds bounded buffers");
    }
    back.width = width;
    back.height = height;
    back.rgb.assign(std::size_t{width} * height * 3, 0);
}

void VideoOutput::horizontal_start(const Vdc& vdc) {
    if (!blank) cr_latch = vdc.reg(vdc_reg::cr);
}

void VideoOutput::begin_line(Vdc& vdc) {
    row = vdc.raster_line;
    column = 0;
    line_width = vdc.h_phase_dots[1];
    if (line_width > video_max_width) throw Fault("continuous video line geometry exceeds bound");
    const std::span<std::uint16_t> indices(line_indices.data(), line_width);
    // The controller fetches every display line of an active frame, drawn or
    // not, and its VRAM latch follows those fetches.
    bool composed = false;
    if (vdc.v_state == 1 && vdc.active_line && !vdc.frame_display_off) {
        render_guest_scanline_indices(vdc, vdc.raster_line, scroll_x, scroll_y, vdc.latched_cr, vdc.latched_mwr,
                                      indices);
        composed = true;
    }
    if (!enabled || vdc.v_state != 1) {
        line_active = false;
        return;
    }
    line_active = row < back.height;
    if (!line_active) return;
    ++lines;
    if (!composed && !blank) render_scanline_indices(vdc, row, scroll_x, scroll_y, cr_latch, mwr_latch, indices, true);
}

void VideoOutput::pixels_run(const Vdc& vdc, const Vce& vce, std::uint32_t dots) {
    if (!line_active || vdc.h_state != 1 || column >= line_width) return;
    const std::uint32_t drawn = std::min(dots, line_width - column);
    const std::uint32_t first = column;
    column += drawn;
    const std::uint32_t end = std::min(first + drawn, back.width);
    if (first >= end) return;
    pixels += end - first;
    // Locals, not members: the byte stores below may alias anything, and
    // would otherwise force every field to be reloaded per pixel.
    const std::uint32_t* const table = detail::rgb_packed_table[(vce.control & 0x80) != 0 ? 1 : 0].data();
    const std::uint16_t* const palette = vce.palette.data();
    std::uint8_t* out = back.rgb.data() + (std::size_t{row} * back.width + first) * 3;
    const std::uint32_t count = end - first;
    // Each pixel is stored as four bytes whose last one the next pixel
    // overwrites; the run's last pixel stores exactly three.
    if (blank) {
        const std::uint32_t rgb = table[palette[blank_index] & 0x1FF];
        for (std::uint32_t i = 0; i + 1 < count; ++i, out += 3) std::memcpy(out, &rgb, 4);
        std::memcpy(out, &rgb, 3);
        return;
    }
    const std::uint16_t* const indices = line_indices.data() + first;
    for (std::uint32_t i = 0; i + 1 < count; ++i, out += 3) {
        const std::uint32_t rgb = table[palette[indices[i] & 0x1FF] & 0x1FF];
        std::memcpy(out, &rgb, 4);
    }
    const std::uint32_t rgb = table[palette[indices[count - 1] & 0x1FF] & 0x1FF];
    std::memcpy(out, &rgb, 3);
}

void VideoOutput::pixel(const Vdc& vdc, const Vce& vce) { pixels_run(vdc, vce, 1); }

void VideoOutput::end_line() {
    line_active = false;
    x_latch_tick = -1;
    y_latch_tick = -1;
    late_byr_tick = -1;
    early_bxr = false;
}

void VideoOutput::frame_boundary(const Vdc& vdc) {
    const std::uint16_t cr = vdc.reg(vdc_reg::cr);
    if (enabled && frames == std::numeric_limits<std::uint64_t>::max()) {
        throw Fault("continuous video sequence overflow");
    }
    cr_latch = static_cast<std::uint16_t>((cr_latch & ~0xC0) | (cr & 0xC0));
    blank = (cr & 0xC0) == 0;
    if (!enabled) return;
    std::swap(front, back);
    ++frames;
    completed_ticks = vdc.master_ticks;
    prepare_frame(vdc);
}

void VideoOutput::latch_x(const Vdc& vdc) {
    x_latch_tick = static_cast<std::int32_t>(vdc.hclock);
    scroll_x = vdc.reg(vdc_reg::bxr);
}

void VideoOutput::reload_y(const Vdc& vdc) {
    const std::uint16_t byr = vdc.reg(vdc_reg::byr);
    if (vdc.raster_line == 0) {
        latched_byr = byr;
        scroll_y = byr;
    } else if (byr_written) {
        latched_byr = static_cast<std::uint16_t>(byr + 1);
        scroll_y = latched_byr;
        byr_written = false;
    } else {
        if (y_increment) latched_byr = static_cast<std::uint16_t>(latched_byr + 1);
        scroll_y = latched_byr;
    }
    y_increment = false;
}

void VideoOutput::latch_y(const Vdc& vdc) {
    y_latch_tick = static_cast<std::int32_t>(vdc.hclock);
    reload_y(vdc);
}

void VideoOutput::latch_mode(const Vdc& vdc) { mwr_latch = vdc.reg(vdc_reg::mwr); }

void VideoOutput::increment_y() { y_increment = true; }

bool VideoOutput::in_latch_window(const Vdc& vdc, std::int32_t tick) const {
    if (tick < 0) return false;
    const auto divider = static_cast<std::int32_t>(vdc.divider);
    const std::int32_t boundary = tick - tick % divider;
    const auto now = static_cast<std::int32_t>(vdc.hclock);
    return boundary < now && now < boundary + (divider + 1) / 2;
}

void VideoOutput::register_write(const Vdc& vdc, std::uint32_t register_number, bool high_byte) {
    const auto now = static_cast<std::int32_t>(vdc.hclock);
    const auto divider = static_cast<std::int32_t>(vdc.divider);
    const auto line_ticks = static_cast<std::int32_t>(ticks_per_line);
    if (register_number == vdc_reg::bxr) {
        // A write just after the X latch still reaches the current line.
        if (x_latch_tick < 0) {
            early_bxr = true;
        } else if (in_latch_window(vdc, x_latch_tick)) {
            scroll_x = vdc.reg(vdc_reg::bxr);
        }
        return;
    }
    if (register_number != vdc_reg::byr) return;
    const std::uint16_t byr = vdc.reg(vdc_reg::byr);
    byr_written = true;
    if (in_latch_window(vdc, y_latch_tick)) {
        if (vdc.raster_line == 0) {
            latched_byr = byr;
        } else {
            latched_byr = static_cast<std::uint16_t>(byr + 1);
            byr_written = false;
        }
        scroll_y = latched_byr;
        y_increment = false;
        late_byr_tick = -1;
    } else if (!high_byte && y_latch_tick >= 0) {
        late_byr_tick = (now - y_latch_tick + line_ticks) % line_ticks <= 4 * divider ? now : -1;
    } else if (high_byte && late_byr_tick >= 0) {
        // A BYR written in two halves straddling the Y latch: the high byte
        // still lands when it follows closely inside the sync phase.
        if (!early_bxr && vdc.h_state == 3 && (now - late_byr_tick + line_ticks) % line_ticks <= 6 * divider) {
            scroll_y = static_cast<std::uint16_t>(byr + (vdc.raster_line != 0 ? 1 : 0));
        }
        late_byr_tick = -1;
    }
}

namespace {

bool geometry_in_range(const VideoFrame& frame) {
    return frame.width <= video_max_width && frame.height <= video_max_height &&
           (frame.width == 0) == (frame.height == 0) &&
           frame.rgb.size() == std::size_t{frame.width} * frame.height * 3;
}

bool latch_tick_in_range(std::int32_t tick) { return tick >= -1 && tick <= std::int32_t{last_line_tick}; }

}  // namespace

// A completed frame always leaves a picture in front: frame boundaries swap
// in a back frame of at least one dot by one line.
bool VideoOutput::frames_in_range() const {
    return geometry_in_range(front) && geometry_in_range(back) && (frames == 0 || front.width != 0);
}

bool VideoOutput::latches_in_range(std::uint64_t ticks) const {
    // While enabled the back frame is the picture being drawn; the row
    // itself follows the raster counter and has no bound of its own.
    const bool visible_valid =
        enabled ? back.width != 0 && back.height != 0 && (!line_active || row < back.height) : !line_active;
    const bool indices_valid = std::all_of(line_indices.begin(), line_indices.end(),
                                           [](std::uint16_t i) { return i <= vce_colour_mask; });
    return line_width <= video_max_width && column <= line_width && completed_ticks <= ticks && visible_valid &&
           latch_tick_in_range(x_latch_tick) && latch_tick_in_range(y_latch_tick) &&
           latch_tick_in_range(late_byr_tick) && indices_valid;
}

}  // namespace kov
