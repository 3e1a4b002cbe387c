// Video display controller (HuC6270) at $0000-$03FF of the I/O page: the
// register file, 64 KiB of VRAM, the processor's VRAM transfer path with its
// queued slot model, SATB and VRAM-to-VRAM DMA, and the raster that turns
// master-clock ticks into dots, lines and frames. The continuous picture is
// drawn by the embedded video output; line composition lives in scanline.*.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "core/vce.hpp"
#include "core/video_output.hpp"

namespace kov {

// One master-clock line: 1365 ticks of the 21477273 Hz clock.
inline constexpr std::uint32_t ticks_per_line = 1365;
// The horizontal sync signal drops at this tick of every line.
inline constexpr std::uint32_t h_signal_end_tick = 1128;
inline constexpr std::uint32_t vram_words = 32768;
inline constexpr std::uint32_t vdc_register_count = 20;
inline constexpr std::uint32_t satb_words_total = 256;
inline constexpr std::uint32_t sprite_rows_max = 16;
// A frame has 262 lines, or 263 when the colour encoder asks for them.
inline constexpr std::uint32_t short_frame_lines = 262;
inline constexpr std::uint32_t long_frame_lines = 263;
// Eight long frames: the longest a queued access may wait for a slot.
inline constexpr std::uint64_t vdc_wait_limit_ticks = 8ull * long_frame_lines * ticks_per_line;
// The last tick of a line, where the raster and the line's clocks stand at most.
inline constexpr std::uint32_t last_line_tick = ticks_per_line - 1;
// Five bits select a register.
inline constexpr std::uint8_t vdc_select_mask = 0x1F;
// The queued transfer model moves in 3-tick steps; a transfer costs at most
// 24 ticks (a read at dot clock 4 or 3).
inline constexpr std::uint32_t vdc_slot_step_ticks = 3;
inline constexpr std::int32_t vdc_longest_access_ticks = 24;
// DMA moves one word every 4 dots: the sprite table's 256 words, or up to
// all 65536 words of a VRAM-to-VRAM move (LENR + 1).
inline constexpr std::uint32_t vdc_dots_per_dma_word = 4;
inline constexpr std::uint32_t vdc_satb_dma_dots = satb_words_total * vdc_dots_per_dma_word;
inline constexpr std::uint32_t vdc_longest_vram_dma_dots = 65536 * vdc_dots_per_dma_word;
// Horizontal phases are whole cells of 8 dots, 1 to 128 of them; the event
// countdown runs at most over a phase and the display start after it.
inline constexpr std::uint32_t vdc_cell_dots = 8;
inline constexpr std::uint32_t vdc_longest_h_phase_dots = 128 * vdc_cell_dots;
inline constexpr std::uint32_t vdc_longest_v_phase_lines = 512;
inline constexpr std::int32_t vdc_longest_event_countdown_dots = 2 * vdc_longest_h_phase_dots;
// A line of 1365 ticks has fewer than 684 dots at the fastest dot clock.
inline constexpr std::uint32_t vdc_line_dots_limit = 684;
// The background fetch is scheduled 16 dots before a display start that
// may lie up to 24 dots past the line's last tick, at 4 ticks a dot:
// (1364 / 4 + 8) x 4. Lines that start their display later schedule none
// (1365). It opens at most 200 ticks before the line begins.
inline constexpr std::int32_t vdc_fetch_start_min = -200;
inline constexpr std::int32_t vdc_fetch_start_max = 1396;

// Register numbers the model acts on (HuC6270 mnemonics).
namespace vdc_reg {
inline constexpr std::uint32_t mawr = 0, marr = 1, vwr = 2, cr = 5, rcr = 6, bxr = 7, byr = 8, mwr = 9, hsr = 10,
                               hdr = 11, vpr = 12, vdw = 13, vcr = 14, dcr = 15, sour = 16, desr = 17, lenr = 18,
                               dvssr = 19;
}

// Status register bits.
namespace vdc_status {
inline constexpr std::uint8_t collision = 0x01, overflow = 0x02, raster = 0x04, satb_end = 0x08, dma_end = 0x10,
                              vblank = 0x20, busy = 0x40;
inline constexpr std::uint8_t all = 0x7F;
}

// One fetched 16-pixel sprite cell for the next line.
struct SpriteRow {
    std::int32_t screen_x = 0;  // SATB X - 32, or - 16 for a wide sprite's right half
    std::uint32_t sprite = 0;   // SATB entry 0..63
    bool x_flip = false;
    std::uint32_t palette_base = 0;  // palette * 16
    bool priority = false;           // in front of opaque background
    std::array<std::uint16_t, 4> planes{};

    template <typename F, typename... R>
    static constexpr void walk(F&& f, R&... r) {
        f("screen_x", r.screen_x...);
        f("sprite", r.sprite...);
        f("x_flip", r.x_flip...);
        f("palette_base", r.palette_base...);
        f("priority", r.priority...);
        f("planes", r.planes...);
    }
    template <typename F> void visit(F&& f) { walk(f, *this); }
    template <typename F> void visit(F&& f) const { walk(f, *this); }
    bool operator==(const SpriteRow& other) const { return same_state(*this, other); }

    // Whether the row holds a cell the fetch can find: one of 64 sprites, one
    // of 16 palettes, an X position from 0 to 1023 less 32.
    bool in_range() const {
        return sprite <= 63 && palette_base <= 240 && palette_base % 16 == 0 && screen_x >= -32 && screen_x <= 1023;
    }
};

struct Vdc {
    // ---- Ports, registers and VRAM ----
    bool enabled = false;
    bool irq1 = false;
    std::uint8_t selected = 0;
    std::uint8_t status = 0;
    std::array<std::uint16_t, vdc_register_count> registers{};
    std::vector<std::uint16_t> vram = std::vector<std::uint16_t>(vram_words);
    std::uint16_t read_buffer = 0;
    std::uint16_t vram_latch = 0;
    bool queued_access = true;
    bool pending_read = false;
    bool pending_write = false;
    std::int32_t delay = 0;   // ticks
    std::uint32_t phase = 0;  // ticks towards the next 3-tick slot step
    std::int32_t fetch_start = static_cast<std::int32_t>(ticks_per_line);
    std::int32_t fetch_end = 0;
    std::uint32_t sync_start = 0;
    std::uint64_t reads = 0;
    std::uint64_t writes = 0;
    std::uint64_t vram_changes = 0;

    // ---- Raster ----
    bool raster_enabled = false;
    bool h_signal = true;
    bool v_signal = true;
    bool compare_pending = false;
    bool vblank_done = false;
    std::uint8_t vce_control = 0;
    std::uint64_t master_ticks = 0;
    std::uint64_t frames = 0;
    std::uint64_t vblank_events = 0;
    std::uint64_t rcr_events = 0;
    std::uint32_t hclock = 0;  // ticks
    std::uint32_t line = 0;
    std::uint32_t dot = 0;
    std::uint32_t frame_line = 0;
    std::uint32_t raster_line = 0;
    std::uint32_t divider = 4;  // ticks per dot
    std::uint32_t total_lines = short_frame_lines;
    std::uint32_t h_state = 0;
    std::uint32_t v_state = 0;
    std::int32_t h_countdown = 1;  // dots
    std::int32_t v_countdown = 2;  // lines
    std::int32_t event_countdown = 0;  // dots
    std::uint32_t line_event = 0;
    std::array<std::uint32_t, 4> h_phase_dots{};
    std::array<std::uint32_t, 4> v_phase_lines{};

    VideoOutput video_output;

    // ---- Sprites and DMA ----
    std::array<std::uint16_t, satb_words_total> satb{};
    std::array<SpriteRow, sprite_rows_max> sprite_rows{};
    std::uint32_t sprite_row_count = 0;
    bool sprite_overflow = false;
    bool frame_display_off = false;
    bool active_line = false;
    std::uint16_t latched_cr = 0;
    std::uint16_t latched_mwr = 0;
    bool dma_enabled = false;
    bool satb_requested = false;
    std::uint32_t satb_pending = 0;      // dots
    std::uint32_t vram_dma_pending = 0;  // dots
    std::uint16_t dma_source = 0;
    std::uint16_t dma_destination = 0;
    std::uint64_t dma_words = 0;
    std::uint64_t satb_words = 0;

    template <typename F, typename... R>
    static constexpr void walk(F&& f, R&... r) {
        f("enabled", r.enabled...);
        f("irq1", r.irq1...);
        f("selected", r.selected...);
        f("status", r.status...);
        f("registers", r.registers...);
        f("vram", r.vram...);
        f("read_buffer", r.read_buffer...);
        f("vram_latch", r.vram_latch...);
        f("queued_access", r.queued_access...);
        f("pending_read", r.pending_read...);
        f("pending_write", r.pending_write...);
        f("delay", r.delay...);
        f("phase", r.phase...);
        f("fetch_start", r.fetch_start...);
        f("fetch_end", r.fetch_end...);
        f("sync_start", r.sync_start...);
        f("reads", r.reads...);
        f("writes", r.writes...);
        f("vram_changes", r.vram_changes...);
        f("raster_enabled", r.raster_enabled...);
        f("h_signal", r.h_signal...);
        f("v_signal", r.v_signal...);
        f("compare_pending", r.compare_pending...);
        f("vblank_done", r.vblank_done...);
        f("vce_control", r.vce_control...);
        f("master_ticks", r.master_ticks...);
        f("frames", r.frames...);
        f("vblank_events", r.vblank_events...);
        f("rcr_events", r.rcr_events...);
        f("hclock", r.hclock...);
        f("line", r.line...);
        f("dot", r.dot...);
        f("frame_line", r.frame_line...);
        f("raster_line", r.raster_line...);
        f("divider", r.divider...);
        f("total_lines", r.total_lines...);
        f("h_state", r.h_state...);
        f("v_state", r.v_state...);
        f("h_countdown", r.h_countdown...);
        f("v_countdown", r.v_countdown...);
        f("event_countdown", r.event_countdown...);
        f("line_event", r.line_event...);
        f("h_phase_dots", r.h_phase_dots...);
        f("v_phase_lines", r.v_phase_lines...);
        f("video_output", r.video_output...);
        f("satb", r.satb...);
        f("sprite_rows", r.sprite_rows...);
        f("sprite_row_count", r.sprite_row_count...);
        f("sprite_overflow", r.sprite_overflow...);
        f("frame_display_off", r.frame_display_off...);
        f("active_line", r.active_line...);
        f("latched_cr", r.latched_cr...);
        f("latched_mwr", r.latched_mwr...);
        f("dma_enabled", r.dma_enabled...);
        f("satb_requested", r.satb_requested...);
        f("satb_pending", r.satb_pending...);
        f("vram_dma_pending", r.vram_dma_pending...);
        f("dma_source", r.dma_source...);
        f("dma_destination", r.dma_destination...);
        f("dma_words", r.dma_words...);
        f("satb_words", r.satb_words...);
    }
    template <typename F> void visit(F&& f) { walk(f, *this); }
    template <typename F> void visit(F&& f) const { walk(f, *this); }
    bool operator==(const Vdc& other) const { return same_state(*this, other); }

    std::uint16_t reg(std::uint32_t number) const { return registers[number]; }
    // The processor's transfers wait for slots only in this profile.
    bool queued_profile() const { return queued_access && raster_enabled; }
    bool busy() const { return pending_read || pending_write; }

    // ---- Ports and VRAM (vdc.cpp) ----
    std::uint8_t read(std::uint32_t port);
    void write(std::uint32_t port, std::uint8_t value);
    std::uint16_t peek_vram(std::uint16_t address) const {
        return (address & 0x8000) != 0 ? vram_latch : vram[address];
    }
    std::uint16_t read_vram(std::uint16_t address) {
        if ((address & 0x8000) == 0) vram_latch = vram[address];
        return vram_latch;
    }
    void prefetch();
    void queue_vram_read();
    void queue_vram_write();
    void complete_vram_read();
    void complete_vram_write();
    void update_vram_busy();
    bool vram_wait_required(std::uint32_t port, bool write) const;
    bool cpu_vram_slot_available(std::uint32_t lookahead) const;
    void process_cpu_vram_accesses(std::uint32_t ticks);

    // ---- DMA (vdc_dma.cpp) ----
    void vblank_dma();
    void dma_tick();

    // ---- Raster (raster.cpp) ----
    // The processor syncs the controller before every guest access, mostly
    // with no time passed; such a sync costs one test here. The one thing it
    // can still do is refuse continuous video without a palette.
    void advance(std::uint64_t ticks, const Vce& vce) {
        if (ticks == 0 && !(raster_enabled && video_output.enabled && !vce.enabled)) return;
        advance_elapsed(ticks, vce);
    }
    void advance_elapsed(std::uint64_t ticks, const Vce& vce);
    void advance_raster(std::uint64_t ticks, const Vce& vce);
    // The earliest master tick at which advancing could change what the
    // processor sees without a port access (the interrupt line, a completed
    // frame, a fault): the next line event or horizontal edge that can
    // raise the line, the last word of a DMA, or the line end. While a
    // queued processor transfer is under way, or the advance would refuse
    // to run, `master_ticks`, meaning at once. Never while the raster is off.
    std::uint64_t next_event_tick(const Vce& vce) const;
    void dot_tick(const Vce& vce);
    void line_tick();
    void horizontal_edge();
    void schedule_line_events();
    void raster_event();
    void compare_line();
    void latch_horizontal();
    void latch_vertical();
    void write_vce_control(std::uint8_t value);
    void enable_raster();

    // ---- Sprites (sprites.cpp) ----
    void fetch_sprite_rows();
    void sprite_collision();

    // Reset value of every field, with a fresh zeroed VRAM.
    void reset();

    // ---- Checks of a stored record; each holds for every state a run reaches ----
    // The register select, the status bits (none above the busy flag) and
    // the count of sprite cells found (vdc.cpp).
    bool ports_in_range() const;
    // A queued transfer's delay and slot phase, and the DMA dots left.
    bool pending_access_in_range() const;
    // The busy status bit is set exactly while a transfer is pending.
    bool busy_latch_consistent() const { return ((status & vdc_status::busy) != 0) == busy(); }
    // The line ticks that open and close the background fetch window.
    bool fetch_clocks_in_range() const;
    // The raster's place in its line and frame, its phases and line event
    // (raster.cpp).
    bool raster_phase_in_range() const;
    bool raster_countdowns_in_range() const;
    // The phase lengths latched from the timing registers.
    bool horizontal_timing_in_range() const;
    bool vertical_timing_in_range() const;

private:
    void write_step();
    void signal(std::uint8_t status_bits) {
        status |= status_bits;
        irq1 = true;
    }
    std::uint32_t increment() const;
};

namespace detail {
// The plain per-dot raster advance: the reference the fast path is held to.
void advance_per_dot(Vdc& vdc, std::uint64_t ticks, const Vce& vce);
// Whether `value` lies in [low, high]: the checks of a stored record.
constexpr bool in_range(std::int64_t value, std::int64_t low, std::int64_t high) {
    return value >= low && value <= high;
}
}  // namespace detail

}  // namespace kov
