// Video display controller raster: master ticks become dots (4, 3 or 2 ticks
// each), lines of 1365 ticks and frames of 262 or 263 lines; the horizontal
// and vertical phase machines, the per-line events (scroll latches, blank
// check, line compare) and the raster-compare and vertical-blank interrupts.
#include <algorithm>
#include <limits>

#include "core/vce.hpp"
#include "core/vdc.hpp"
#include "platform/fault.hpp"

namespace kov {

namespace {

// The fixed sync phase every line restarts with, in dots.
constexpr std::int32_t line_start_sync_dots(std::uint32_t divider) { return divider == 3 ? 32 : 24; }

constexpr std::uint32_t divider_for(std::uint8_t control) {
    constexpr std::array<std::uint32_t, 4> dividers = {4, 3, 2, 2};
    return dividers[control & 3];
}

// Events are scheduled relative to the dot D at which the display begins.
constexpr std::int32_t schedule_lead_dots = 24;   // no events when D - 24 lies past the line
constexpr std::int32_t fetch_lead_dots = 16;      // background fetch starts 16 dots early
constexpr std::int32_t y_latch_lead_dots = 36;    // Y latch, then X latch 2 dots later
constexpr std::int32_t x_latch_after_y_dots = 2;
constexpr std::int32_t blank_check_after_x_dots = 6;
constexpr std::int32_t blank_check_lead_dots = 26;  // on lines outside the display
constexpr std::int32_t compare_before_end_dots = 14;

inline void check_advance(const Vdc& vdc, std::uint64_t ticks, const Vce& vce) {
    if (vdc.video_output.enabled && !vce.enabled) throw Fault("continuous video requires an enabled palette");
    if (ticks > std::numeric_limits<std::uint64_t>::max() - vdc.master_ticks) throw Fault("video clock overflow");
}

// The pixel hooks of a run of dots; a line that is not being drawn costs no call.
inline void draw_run(Vdc& vdc, const Vce& vce, std::uint32_t dots) {
    if (vdc.video_output.enabled && vdc.video_output.line_active) vdc.video_output.pixels_run(vdc, vce, dots);
}

// One raster step: up to the next dot boundary or the line end. `Divider`
// is the controller's dot divider when it is known at compile time (the
// fast path), 0 when it is read from the record (the reference).
template <std::uint32_t Divider>
void raster_step(Vdc& vdc, std::uint64_t& ticks, const Vce& vce) {
    const std::uint32_t divider = Divider != 0 ? Divider : vdc.divider;
    const std::uint32_t to_dot = divider - vdc.hclock % divider;
    const std::uint32_t to_end = ticks_per_line - vdc.hclock;
    const auto step = static_cast<std::uint32_t>(std::min<std::uint64_t>(ticks, std::min(to_dot, to_end)));
    vdc.hclock += step;
    vdc.master_ticks += step;
    ticks -= step;
    if (step == to_dot) vdc.dot_tick(vce);
    if (vdc.hclock == h_signal_end_tick) {
        vdc.h_signal = false;
    } else if (vdc.hclock == ticks_per_line) {
        vdc.line_tick();
    }
}

// The end of the horizontal sync signal is a dot boundary at every divider,
// so a step that stops short of the next boundary never reaches it.
static_assert(h_signal_end_tick % 4 == 0 && h_signal_end_tick % 3 == 0 && h_signal_end_tick % 2 == 0);

// A dot boundary is quiet, with no work but counting and drawing, while no
// DMA moves words and it comes before the next phase edge and line event.
[[gnu::always_inline]] inline bool dma_moving(const Vdc& vdc) {
    return vdc.dma_enabled && (vdc.satb_pending != 0 || vdc.vram_dma_pending != 0);
}

// The dot boundary of the next phase edge or line event, 1 being the next.
[[gnu::always_inline]] inline std::int32_t next_edge_or_event(const Vdc& vdc) {
    std::int32_t next = vdc.h_countdown;
    if (vdc.event_countdown > 0) next = std::min(next, vdc.event_countdown);
    return next;
}

// Moves the raster from `hclock` on by `step` ticks that cross `dots` quiet
// dot boundaries, none of them the line end.
[[gnu::always_inline]] inline void advance_quiet(Vdc& vdc, std::uint32_t hclock, std::uint32_t step,
                                                 std::uint32_t dots, const Vce& vce) {
    if (hclock < h_signal_end_tick && hclock + step >= h_signal_end_tick) vdc.h_signal = false;
    vdc.hclock = hclock + step;
    vdc.master_ticks += step;
    vdc.dot += dots;
    vdc.h_countdown -= static_cast<std::int32_t>(dots);
    if (vdc.event_countdown > 0) vdc.event_countdown -= static_cast<std::int32_t>(dots);
    draw_run(vdc, vce, dots);
}

// A run of dots that only count and draw: no phase edge, no line event, no
// DMA word and no line end among them. Returns false when the next dot needs
// the full per-dot work.
template <std::uint32_t Divider>
bool quiet_run(Vdc& vdc, std::uint64_t& ticks, const Vce& vce) {
    if (dma_moving(vdc)) return false;
    const std::int64_t quiet = std::int64_t{next_edge_or_event(vdc)} - 1;
    const std::uint32_t hclock = vdc.hclock;
    const std::uint32_t to_dot = Divider - hclock % Divider;
    // The run ends on a dot boundary before the line's last tick, so the
    // line end always takes the full path.
    constexpr std::uint32_t last_tick = ticks_per_line - 1;
    if (quiet <= 0 || ticks < to_dot || hclock + to_dot > last_tick) return false;
    const auto span = static_cast<std::uint32_t>(std::min<std::uint64_t>(ticks, last_tick - hclock));
    const auto dots = static_cast<std::uint32_t>(
        std::min<std::int64_t>(quiet, std::int64_t{1 + (span - to_dot) / Divider}));
    const std::uint32_t step = to_dot + (dots - 1) * Divider;
    ticks -= step;
    advance_quiet(vdc, hclock, step, dots, vce);
    return true;
}

// The fast raster: ticks that stay inside the current dot only move the
// clocks; whole quiet runs of dots are taken at once; everything else takes
// the per-dot step. The divider cannot change during one call (the colour
// encoder's control is written between advances).
// The common call, a processor sync of a few ticks, lands inside the line
// before its last tick and crosses no dot that needs the full work; it is
// taken at once. Returns false, having changed nothing, otherwise.
template <std::uint32_t Divider>
inline bool quick_advance(Vdc& vdc, std::uint64_t ticks, const Vce& vce) {
    constexpr std::uint32_t last_tick = ticks_per_line - 1;
    const std::uint32_t hclock = vdc.hclock;
    if (ticks > last_tick - std::min(hclock, last_tick)) return false;
    const auto end = static_cast<std::uint32_t>(hclock + ticks);
    const std::uint32_t dots = end / Divider - hclock / Divider;
    if (dots == 0) {
        vdc.hclock = end;
        vdc.master_ticks += ticks;
        return true;
    }
    if (dma_moving(vdc) || static_cast<std::int64_t>(dots) >= std::int64_t{next_edge_or_event(vdc)}) return false;
    advance_quiet(vdc, hclock, static_cast<std::uint32_t>(ticks), dots, vce);
    return true;
}

template <std::uint32_t Divider>
void run_raster_loop(Vdc& vdc, std::uint64_t ticks, const Vce& vce) {
    while (ticks > 0) {
        const std::uint32_t hclock = vdc.hclock;
        const std::uint32_t to_dot = Divider - hclock % Divider;
        const std::uint32_t to_stop = std::min(to_dot, ticks_per_line - hclock);
        if (ticks < to_stop) {
            vdc.hclock = hclock + static_cast<std::uint32_t>(ticks);
            vdc.master_ticks += ticks;
            return;
        }
        if (quiet_run<Divider>(vdc, ticks, vce)) continue;
        raster_step<Divider>(vdc, ticks, vce);
    }
}

template <std::uint32_t Divider>
inline void run_raster_fast(Vdc& vdc, std::uint64_t ticks, const Vce& vce) {
    if (!quick_advance<Divider>(vdc, ticks, vce)) run_raster_loop<Divider>(vdc, ticks, vce);
}

void run_raster_plain(Vdc& vdc, std::uint64_t ticks, const Vce& vce) {
    while (ticks > 0) raster_step<0>(vdc, ticks, vce);
}

template <bool Batched>
void run_raster(Vdc& vdc, std::uint64_t ticks, const Vce& vce) {
    if constexpr (!Batched) {
        run_raster_plain(vdc, ticks, vce);
    } else {
        switch (vdc.divider) {
        case 4:
            run_raster_fast<4>(vdc, ticks, vce);
            break;
        case 3:
            run_raster_fast<3>(vdc, ticks, vce);
            break;
        case 2:
            run_raster_fast<2>(vdc, ticks, vce);
            break;
        default:
            run_raster_plain(vdc, ticks, vce);
            break;
        }
    }
}

template <bool Batched>
void run_advance(Vdc& vdc, std::uint64_t ticks, const Vce& vce) {
    if (!vdc.raster_enabled) return;
    check_advance(vdc, ticks, vce);
    while (ticks > 0) {
        if (vdc.busy() && vdc.queued_access) {
            // A queued transfer moves in 3-tick steps, each checked for a slot
            // before the raster passes over it.
            const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(3, ticks));
            vdc.process_cpu_vram_accesses(n);
            run_raster<Batched>(vdc, n, vce);
            ticks -= n;
        } else {
            run_raster<Batched>(vdc, ticks, vce);
            ticks = 0;
        }
    }
}

}  // namespace

void Vdc::advance_elapsed(std::uint64_t ticks, const Vce& vce) {
    if (!raster_enabled) return;
    if (!(busy() && queued_access)) {
        check_advance(*this, ticks, vce);
        switch (divider) {
        case 4:
            if (!quick_advance<4>(*this, ticks, vce)) run_raster_loop<4>(*this, ticks, vce);
            return;
        case 3:
            if (!quick_advance<3>(*this, ticks, vce)) run_raster_loop<3>(*this, ticks, vce);
            return;
        case 2:
            if (!quick_advance<2>(*this, ticks, vce)) run_raster_loop<2>(*this, ticks, vce);
            return;
        default:
            run_raster<true>(*this, ticks, vce);
            return;
        }
    }
    run_advance<true>(*this, ticks, vce);
}

void detail::advance_per_dot(Vdc& vdc, std::uint64_t ticks, const Vce& vce) { run_advance<false>(vdc, ticks, vce); }

void Vdc::advance_raster(std::uint64_t ticks, const Vce& vce) {
    if (!raster_enabled) return;
    check_advance(*this, ticks, vce);
    run_raster<true>(*this, ticks, vce);
}

std::uint64_t Vdc::next_event_tick(const Vce& vce) const {
    if (!raster_enabled) return std::numeric_limits<std::uint64_t>::max();
    if ((busy() && queued_access) || (video_output.enabled && !vce.enabled) || divider == 0 ||
        hclock >= ticks_per_line) {
        return master_ticks;
    }
    // Dots from now (the first dot boundary being 1) to the first one that
    // may raise the interrupt line or end a DMA. Only the blank check and the
    // line compare (line events 3 and 4) and the edges into horizontal
    // states 1 and 3 do: an edge into 1 may find a sprite collision and
    // schedules the compare, one into 3 schedules the line's events and may
    // run the blank check at once. A Y latch leads to the X latch 2 dots
    // later and that to the blank check 6 dots after it. Edges into states 0
    // and 2 leave the event countdown alone.
    std::int64_t edge = std::max<std::int64_t>(h_countdown, 1);
    if (h_state == 1 || h_state == 3) edge += h_phase_dots[(h_state + 1) & 3];
    std::int64_t dots = edge;
    if (event_countdown > 0) {
        std::int64_t event = event_countdown;
        if (line_event == 1) event += x_latch_after_y_dots + blank_check_after_x_dots;
        if (line_event == 2) event += blank_check_after_x_dots;
        dots = std::min(dots, event);
    }
    // A DMA moves one word each 4 dots and signals only with its last word:
    // the sprite table's copy first, then the VRAM block move.
    if (dma_enabled && satb_pending != 0) dots = std::min<std::int64_t>(dots, satb_pending);
    if (dma_enabled && satb_pending == 0 && vram_dma_pending != 0) {
        dots = std::min<std::int64_t>(dots, vram_dma_pending);
    }
    const std::uint64_t to_dot = divider - hclock % divider;
    std::uint64_t ahead = to_dot + static_cast<std::uint64_t>(dots - 1) * divider;
    // The line end completes frames and may compare the line.
    ahead = std::min<std::uint64_t>(ahead, ticks_per_line - hclock);
    if (master_ticks > std::numeric_limits<std::uint64_t>::max() - ahead) return master_ticks;
    return master_ticks + ahead;
}

void Vdc::dot_tick(const Vce& vce) {
    if (dma_enabled) dma_tick();
    ++dot;
    // An event countdown the edge has just set starts counting on the next dot.
    bool rescheduled = false;
    if (--h_countdown == 0) {
        horizontal_edge();
        rescheduled = h_state == 1 || h_state == 3;
    }
    if (!rescheduled && event_countdown > 0 && --event_countdown == 0) raster_event();
    if (video_output.enabled) video_output.pixel(*this, vce);
}

void Vdc::horizontal_edge() {
    h_state = (h_state + 1) & 3;
    h_countdown = static_cast<std::int32_t>(h_phase_dots[h_state]);
    switch (h_state) {
    case 0:
        video_output.horizontal_start(*this);
        if (!frame_display_off) latched_cr = registers[vdc_reg::cr];
        break;
    case 1: {
        video_output.begin_line(*this);
        compare_pending = true;
        const std::int32_t due = static_cast<std::int32_t>(h_phase_dots[1]) - compare_before_end_dots;
        line_event = 4;
        if (due > 0) {
            event_countdown = due;
        } else {
            event_countdown = 0;
            raster_event();
        }
        if (active_line && !frame_display_off && (latched_cr & 0x40) != 0) sprite_collision();
        break;
    }
    case 3:
        schedule_line_events();
        break;
    default:
        break;
    }
}

void Vdc::schedule_line_events() {
    latch_horizontal();
    sync_start = hclock;
    fetch_start = static_cast<std::int32_t>(ticks_per_line);
    fetch_end = 0;
    event_countdown = 0;
    line_event = 0;
    const std::int32_t to_display = h_countdown + static_cast<std::int32_t>(h_phase_dots[0]);
    const std::int32_t display_dot = static_cast<std::int32_t>(dot) + to_display;
    const auto div = static_cast<std::int32_t>(divider);
    if ((display_dot - schedule_lead_dots) * div > static_cast<std::int32_t>(ticks_per_line) - 1) return;
    std::int32_t due;
    if (v_state == 1) {
        fetch_start = (display_dot - fetch_lead_dots) * div;
        fetch_end = std::min((display_dot + static_cast<std::int32_t>(h_phase_dots[1])) * div,
                             static_cast<std::int32_t>(ticks_per_line));
        line_event = 1;
        due = to_display - y_latch_lead_dots;
    } else {
        line_event = 3;
        due = to_display - blank_check_lead_dots;
    }
    if (due > 0) {
        event_countdown = due;
    } else {
        raster_event();
    }
}

void Vdc::raster_event() {
    const std::uint32_t kind = line_event;
    event_countdown = 0;
    line_event = 0;
    switch (kind) {
    case 1:
        video_output.latch_y(*this);
        line_event = 2;
        event_countdown = x_latch_after_y_dots;
        break;
    case 2:
        video_output.latch_x(*this);
        line_event = 3;
        event_countdown = blank_check_after_x_dots;
        break;
    case 3: {
        const std::uint16_t cr = registers[vdc_reg::cr];
        if (v_state != 1 && !vblank_done) {
            vblank_done = true;
            if (dma_enabled) {
                vblank_dma();
            } else if ((registers[vdc_reg::dcr] & 0x10) != 0) {
                throw Fault("VDC automatic SATB DMA is not implemented");
            }
            if ((cr & 0x08) != 0) {
                signal(vdc_status::vblank);
                ++vblank_events;
            }
        }
        if (sprite_overflow) {
            sprite_overflow = false;
            if ((cr & 0x02) != 0) signal(vdc_status::overflow);
        }
        break;
    }
    case 4:
        compare_line();
        if (v_state == 1 && !frame_display_off) fetch_sprite_rows();
        break;
    default:
        break;
    }
}

void Vdc::compare_line() {
    ++raster_line;
    compare_pending = false;
    --v_countdown;
    // A phase of 0 lines (only the display end can be 0) passes at once.
    while (v_countdown <= 0) {
        v_state = (v_state + 1) & 3;
        v_countdown = static_cast<std::int32_t>(v_phase_lines[v_state]);
        if (v_state == 3) {
            latch_vertical();
            video_output.latch_mode(*this);
            latched_mwr = registers[vdc_reg::mwr];
        } else if (v_state == 1) {
            raster_line = 0;
            vblank_done = false;
        }
    }
    video_output.increment_y();
    const std::uint16_t cr = registers[vdc_reg::cr];
    if ((cr & 0x04) != 0 && static_cast<std::int32_t>(raster_line) == std::int32_t{registers[vdc_reg::rcr]} - 64) {
        signal(vdc_status::raster);
        ++rcr_events;
    }
}

void Vdc::line_tick() {
    video_output.end_line();
    hclock = 0;
    dot = 0;
    ++frame_line;
    if (compare_pending) compare_line();
    const std::uint16_t cr = registers[vdc_reg::cr];
    if (frame_line == total_lines) {
        frame_line = 0;
        video_output.frame_boundary(*this);
        latched_cr = static_cast<std::uint16_t>((latched_cr & ~0xC0) | (cr & 0xC0));
        frame_display_off = (cr & 0xC0) == 0;
    }
    active_line = v_state == 1 && frame_line >= 14 && frame_line <= 255;
    h_state = 3;
    h_countdown = line_start_sync_dots(divider);
    schedule_line_events();
    if (line == total_lines - 4) {
        // The vertical sync is forced near the frame end, whatever the
        // vertical counters say.
        v_signal = false;
        latch_vertical();
        video_output.latch_mode(*this);
        latched_mwr = registers[vdc_reg::mwr];
        v_state = 3;
        v_countdown = static_cast<std::int32_t>(v_phase_lines[3]);
    } else if (line == total_lines - 1) {
        v_signal = true;
    }
    if (++line == total_lines) {
        line = 0;
        ++frames;
    }
    h_signal = true;
}

void Vdc::latch_horizontal() {
    const std::uint16_t hsr = registers[vdc_reg::hsr];
    const std::uint16_t hdr = registers[vdc_reg::hdr];
    h_phase_dots = {(((hsr >> 8) & 0x7Fu) + 1) * vdc_cell_dots, ((hdr & 0x7Fu) + 1) * vdc_cell_dots,
                    (((hdr >> 8) & 0x7Fu) + 1) * vdc_cell_dots, ((hsr & 0x1Fu) + 1) * vdc_cell_dots};
}

void Vdc::latch_vertical() {
    const std::uint16_t vpr = registers[vdc_reg::vpr];
    v_phase_lines = {((vpr >> 8) & 0xFFu) + 2, (registers[vdc_reg::vdw] & 0x1FFu) + 1,
                     registers[vdc_reg::vcr] & 0xFFu, (vpr & 0x1Fu) + 1};
}

void Vdc::write_vce_control(std::uint8_t value) {
    if (!raster_enabled) throw Fault("VCE timing profile is disabled");
    const std::uint32_t lines = (value & 0x04) != 0 ? long_frame_lines : short_frame_lines;
    if (line >= lines) throw Fault("VCE frame-length change behind the current line is unsupported");
    vce_control = value;
    total_lines = lines;
    divider = divider_for(value);
}

void Vdc::enable_raster() {
    raster_enabled = true;
    h_signal = true;
    v_signal = true;
    compare_pending = false;
    vblank_done = false;
    vce_control = 0;
    master_ticks = 0;
    frames = 0;
    vblank_events = 0;
    rcr_events = 0;
    hclock = 0;
    line = 0;
    dot = 0;
    frame_line = 0;
    raster_line = 0;
    divider = 4;
    total_lines = short_frame_lines;
    h_state = 0;
    v_state = 0;
    h_countdown = 1;
    event_countdown = 0;
    line_event = 0;
    pending_read = false;
    pending_write = false;
    delay = 0;
    phase = 0;
    update_vram_busy();
    fetch_start = static_cast<std::int32_t>(ticks_per_line);
    fetch_end = 0;
    sync_start = 0;
    sprite_rows = {};
    sprite_row_count = 0;
    sprite_overflow = false;
    frame_display_off = false;
    active_line = false;
    latched_cr = registers[vdc_reg::cr];
    latched_mwr = 0;
    latch_horizontal();
    latch_vertical();
    v_countdown = static_cast<std::int32_t>(v_phase_lines[0]);
    if (video_output.enabled) {
        video_output.enable(*this);
    } else {
        video_output.reset_latches(*this);
    }
}

bool Vdc::raster_phase_in_range() const {
    // Four horizontal and four vertical phases, line events 0 to 4, dot
    // clocks of 4, 3 and 2 ticks. The raster counter has no bound: it only
    // returns to 0 when a display phase begins, and vertical timings whose
    // sync and start phases outlast the frame never let one begin, so it
    // counts on frame after frame.
    return hclock <= last_line_tick && h_state <= 3 && v_state <= 3 && line_event <= 4 &&
           detail::in_range(divider, 2, 4) &&
           (total_lines == short_frame_lines || total_lines == long_frame_lines) && line < total_lines &&
           dot < vdc_line_dots_limit && frame_line < total_lines;
}

bool Vdc::raster_countdowns_in_range() const {
    return detail::in_range(h_countdown, 1, vdc_longest_h_phase_dots) &&
           detail::in_range(v_countdown, 1, vdc_longest_v_phase_lines) &&
           detail::in_range(event_countdown, 0, vdc_longest_event_countdown_dots);
}

bool Vdc::horizontal_timing_in_range() const {
    return std::all_of(h_phase_dots.begin(), h_phase_dots.end(), [](std::uint32_t dots) {
        return dots >= vdc_cell_dots && dots <= vdc_longest_h_phase_dots && dots % vdc_cell_dots == 0;
    });
}

bool Vdc::vertical_timing_in_range() const {
    // VDS + 2, VDW + 1, VCR and VSW + 1 of 8, 9, 8 and 5-bit fields.
    const auto& v = v_phase_lines;
    return detail::in_range(v[0], 2, 0xFF + 2) && detail::in_range(v[1], 1, vdc_longest_v_phase_lines) &&
           v[2] <= 0xFF &&
           detail::in_range(v[3], 1, 0x1F + 1);
}

}  // namespace kov
