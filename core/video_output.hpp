// Continuous video output: lives inside the video display controller and
// turns its raster, dot by dot, into complete RGB frames (front = newest
// completed picture, back = the one being drawn). It also keeps the per-line
// scroll and control latches that the controller's own fetches use.
#pragma once

#include <array>
#include <cstdint>

#include "core/video_frame.hpp"

namespace kov {

struct Vdc;
struct Vce;

inline constexpr std::uint32_t video_max_width = 1024;
inline constexpr std::uint32_t video_max_height = 512;
inline constexpr std::size_t video_frame_capacity = std::size_t{video_max_width} * video_max_height * 3;

struct VideoOutput {
    bool enabled = false;
    VideoFrame front;
    VideoFrame back;
    std::array<std::uint16_t, video_max_width> line_indices{};
    std::uint64_t frames = 0;
    std::uint64_t completed_ticks = 0;
    std::uint64_t lines = 0;
    std::uint64_t pixels = 0;
    std::uint32_t column = 0;
    std::uint32_t row = 0;
    std::uint32_t line_width = 0;  // dots
    std::uint16_t scroll_x = 0;
    std::uint16_t scroll_y = 0;
    std::uint16_t latched_byr = 0;
    std::uint16_t cr_latch = 0;
    std::uint16_t mwr_latch = 0;
    bool byr_written = false;
    bool y_increment = false;
    bool blank = true;
    bool line_active = false;
    std::int32_t x_latch_tick = -1;
    std::int32_t y_latch_tick = -1;
    std::int32_t late_byr_tick = -1;
    bool early_bxr = false;

    template <typename F, typename... R>
    static constexpr void walk(F&& f, R&... r) {
        f("enabled", r.enabled...);
        f("front", r.front...);
        f("back", r.back...);
        f("line_indices", r.line_indices...);
        f("frames", r.frames...);
        f("completed_ticks", r.completed_ticks...);
        f("lines", r.lines...);
        f("pixels", r.pixels...);
        f("column", r.column...);
        f("row", r.row...);
        f("line_width", r.line_width...);
        f("scroll_x", r.scroll_x...);
        f("scroll_y", r.scroll_y...);
        f("latched_byr", r.latched_byr...);
        f("cr_latch", r.cr_latch...);
        f("mwr_latch", r.mwr_latch...);
        f("byr_written", r.byr_written...);
        f("y_increment", r.y_increment...);
        f("blank", r.blank...);
        f("line_active", r.line_active...);
        f("x_latch_tick", r.x_latch_tick...);
        f("y_latch_tick", r.y_latch_tick...);
        f("late_byr_tick", r.late_byr_tick...);
        f("early_bxr", r.early_bxr...);
    }
    template <typename F> void visit(F&& f) { walk(f, *this); }
    template <typename F> void visit(F&& f) const { walk(f, *this); }
    bool operator==(const VideoOutput& other) const { return same_state(*this, other); }

    void enable(const Vdc& vdc);
    void reset_latches(const Vdc& vdc);
    void prepare_frame(const Vdc& vdc);

    // Hooks of the raster.
    void horizontal_start(const Vdc& vdc);
    void begin_line(Vdc& vdc);
    void pixel(const Vdc& vdc, const Vce& vce);
    // `dots` consecutive pixel hooks of one line with nothing else in between.
    void pixels_run(const Vdc& vdc, const Vce& vce, std::uint32_t dots);
    void end_line();
    void frame_boundary(const Vdc& vdc);
    void latch_x(const Vdc& vdc);
    void latch_y(const Vdc& vdc);
    void reload_y(const Vdc& vdc);
    void latch_mode(const Vdc& vdc);
    void increment_y();

    void register_write(const Vdc& vdc, std::uint32_t register_number, bool high_byte);
    bool in_latch_window(const Vdc& vdc, std::int32_t tick) const;

    // ---- Checks of a stored record; each holds for every state a run reaches ----
    // Each frame is empty, or up to 1024 by 512 with all its pixels; the
    // front one is not empty once a frame has completed.
    bool frames_in_range() const;
    // The line being drawn fits its width and the back frame, the latch
    // ticks lie within a line or are -1 (none), the colour indices within
    // the palette, and no frame completed after processor tick `ticks`.
    bool latches_in_range(std::uint64_t ticks) const;
};

}  // namespace kov
