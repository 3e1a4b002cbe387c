// Video display controller: the guest ports, VRAM addressing and the
// processor's VRAM transfers under the queued (slot) and immediate profiles.
#include "core/vdc.hpp"

#include <algorithm>

#include "platform/fault.hpp"

namespace kov {

namespace {

// Write mask of each register; 3 and 4 do not exist on the chip.
constexpr std::array<std::uint16_t, vdc_register_count> register_masks = {
    0xFFFF, 0xFFFF, 0xFFFF, 0x0000, 0x0000, 0x1FFF, 0x03FF, 0x03FF, 0x01FF, 0x00FF,
    0x7F1F, 0x7F7F, 0xFF1F, 0x01FF, 0x00FF, 0x001F, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};

// Master ticks a queued transfer needs, by dot-clock select (dividers 4, 3, 2, 2).
constexpr std::array<std::int32_t, 4> read_cost_ticks = {24, 24, 15, 15};
// Every cost here and above is a multiple of the 3-tick slot step, so a delay runs out in whole
// steps: 21 ticks take seven, the last of which already looks for a slot.
constexpr std::array<std::int32_t, 4> write_cost_ticks = {21, 18, 12, 12};

// Dots the controller spends fetching one sprite cell, by MWR sprite access mode.
constexpr std::array<std::uint32_t, 4> sprite_fetch_dots = {4, 4, 8, 16};

// pending_access_in_range() bounds a stored delay by this constant, so a longer cost would make it
// reject valid states.
static_assert(*std::max_element(read_cost_ticks.begin(), read_cost_ticks.end()) == vdc_longest_access_ticks &&
              *std::max_element(write_cost_ticks.begin(), write_cost_ticks.end()) <= vdc_longest_access_ticks);

}  // namespace

// This also clears enabled, raster_enabled and dma_enabled, so a caller that needs them must set
// them again.
void Vdc::reset() { *this = Vdc{}; }

std::uint32_t Vdc::increment() const {
    static constexpr std::array<std::uint32_t, 4> steps = {1, 32, 64, 128};
    // CR bits 11-12 pick the step: CR = 0x1000 gives index 2, so addresses advance by 64 words.
    return steps[(registers[vdc_reg::cr] >> 11) & 3];
}

// The read step: MARR's word (or the latch above VRAM) into the read buffer.
void Vdc::prefetch() {
    std::uint16_t& marr = registers[vdc_reg::marr];
    read_buffer = read_vram(marr);
    marr = static_cast<std::uint16_t>(marr + increment());
}

// Stores VWR at MAWR as both stand when the transfer completes, not when it was queued. MAWR
// advances even if the store is dropped.
void Vdc::write_step() {
    std::uint16_t& mawr = registers[vdc_reg::mawr];
    const std::uint16_t value = registers[vdc_reg::vwr];
    // The bit 15 test must come first: VRAM has 32768 words, so a higher address would index past
    // its end. Storing an equal word does not count as a change.
    if ((mawr & 0x8000) == 0 && vram[mawr] != value) {
        vram[mawr] = value;
        ++vram_changes;
    }
    mawr = static_cast<std::uint16_t>(mawr + increment());
}

void Vdc::update_vram_busy() {
    status = static_cast<std::uint8_t>((status & ~vdc_status::busy) | (busy() ? vdc_status::busy : 0));
}

// In the queued profile read_buffer keeps its old word until complete_vram_read() runs; otherwise
// the new word is there on return.
void Vdc::queue_vram_read() {
    if (queued_profile()) {
        pending_read = true;
        delay = read_cost_ticks[vce_control & 3];
        update_vram_busy();
    } else {
        prefetch();
    }
}

void Vdc::queue_vram_write() {
    if (queued_profile()) {
        pending_write = true;
        delay = write_cost_ticks[vce_control & 3];
        update_vram_busy();
    } else {
        write_step();
        pending_write = false;
        update_vram_busy();
    }
}

// The pending flag must fall before update_vram_busy(), which derives the status bit from it.
void Vdc::complete_vram_read() {
    prefetch();
    pending_read = false;
    update_vram_busy();
}

void Vdc::complete_vram_write() {
    write_step();
    pending_write = false;
    update_vram_busy();
}

std::uint8_t Vdc::read(std::uint32_t port) {
    port &= 3;
    // Thrown before anything changes, so a refused read is not counted. vram_wait_required() tests
    // the same condition without throwing.
    if ((port & 2) != 0 && pending_read && queued_profile()) {
        throw Fault("VDC data read requires queued VRAM clock progress");
    }
    ++reads;
    switch (port) {
    case 0: {
        // Reading the status acknowledges it: the event bits and irq1 clear, while busy survives
        // as long as a transfer is pending. A busy 0x60 is returned whole and leaves 0x40.
        const std::uint8_t busy_bit = busy() ? vdc_status::busy : 0;
        const auto value = static_cast<std::uint8_t>((status & 0x3F) | busy_bit);
        status = busy_bit;
        irq1 = false;
        return value;
    }
    case 1:
        return 0;
    case 2:
        return static_cast<std::uint8_t>(read_buffer & 0xFF);
    default: {
        const auto value = static_cast<std::uint8_t>(read_buffer >> 8);
        // Only the high byte fetches the next word, so a word must be read low byte first.
        if (selected == vdc_reg::vwr) queue_vram_read();
        return value;
    }
    }
}

void Vdc::write(std::uint32_t port, std::uint8_t value) {
    port &= 3;
    // Registers 0 to 2 feed the transfer under way; changing MAWR or VWR now would alter a write
    // that is still queued.
    if (selected < 3 && (port & 2) != 0 && queued_profile() && busy()) {
        throw Fault("VDC data write requires queued VRAM clock progress");
    }
    const bool high = port == 3;
    if ((port & 2) != 0 && selected < vdc_register_count && high && !dma_enabled &&
        (selected == vdc_reg::lenr || selected == vdc_reg::dvssr)) {
        throw Fault("VDC DMA trigger is not implemented");
    }
    ++writes;
    if (port == 0) {
        selected = value & vdc_select_mask;
        return;
    }
    // The select mask lets through 20 to 31, which have no register behind them; their data is
    // dropped here, before the array is indexed.
    if (port == 1 || selected >= vdc_register_count) return;

    std::uint16_t& r = registers[selected];
    const std::uint16_t merged = high ? static_cast<std::uint16_t>((r & 0x00FF) | (value << 8))
                                      : static_cast<std::uint16_t>((r & 0xFF00) | value);
    // Masking follows the merge: 0xFF written to the high half of a CR holding 0x0012 gives
    // 0xFF12, stored as 0x1F12.
    r = merged & register_masks[selected];
    // Must follow the store, because the video output reads the new value back from the register
    // file. It sees both halves, since BYR timing depends on the low one too.
    video_output.register_write(*this, selected, high);
    if (!high) return;
    switch (selected) {
    case vdc_reg::lenr:
        // LENR holds the word count less one: 0 moves one word in 4 dots. dma_tick() then steps
        // the copied addresses.
        vram_dma_pending = (std::uint32_t{registers[vdc_reg::lenr]} + 1) * vdc_dots_per_dma_word;
        dma_source = registers[vdc_reg::sour];
        dma_destination = registers[vdc_reg::desr];
        break;
    case vdc_reg::dvssr:
        satb_requested = true;
        break;
    case vdc_reg::marr:
        queue_vram_read();
        break;
    case vdc_reg::vwr:
        queue_vram_write();
        break;
    default:
        break;
    }
}

bool Vdc::vram_wait_required(std::uint32_t port, bool write) const {
    if ((port & 2) == 0 || !raster_enabled || !queued_access) return false;
    if (!write) return pending_read;
    return selected <= 2 && busy();
}

// Says whether the processor may use VRAM at this tick. DMA excludes it entirely; otherwise
// display fetches, sprite fetches, dot parity and the start of sync each can refuse.
bool Vdc::cpu_vram_slot_available(std::uint32_t lookahead) const {
    if (satb_pending != 0 || vram_dma_pending != 0) return false;
    const auto tick = static_cast<std::int32_t>(hclock);
    bool check_parity = true;
    if (v_state == 1 && !frame_display_off) {
        const bool window_open = fetch_start <= tick && tick < fetch_end && frame_line >= 14 && frame_line <= 255;
        if (window_open) {
            // Background fetches own the bus; the free slots depend on the
            // VRAM access mode.
            const std::int32_t k = (tick - fetch_start) / static_cast<std::int32_t>(divider);
            if (k <= 0) return false;
            switch (latched_mwr & 3) {
            case 0:
                // Mode 0 frees every second dot of the window: k = 1, 3, 5.
                if ((k - 1) % 2 != 0) return false;
                break;
            case 1:
            case 2:
                // Two dots in eight are free here: k = 3, 4, 11, 12.
                if ((k - 1) % 8 != 2 && (k - 1) % 8 != 3) return false;
                break;
            default:
                return false;
            }
            check_parity = false;
        } else if ((latched_cr & 0x40) != 0 && sprite_row_count > 0) {
            // After the window the controller fetches the next line's sprite cells.
            std::int32_t elapsed = tick - fetch_end;
            // The sprite fetch may run over the line end: with fetch_end 1200 and tick 100,
            // elapsed is -1100 + 1365 = 265 ticks, or 66 dots at divider 4. Sixteen cells of 4
            // dots need 64, so they are done.
            if (elapsed <= 0) elapsed += static_cast<std::int32_t>(ticks_per_line);
            const std::uint32_t fetch_dots = sprite_row_count * sprite_fetch_dots[(latched_mwr >> 2) & 3];
            if (static_cast<std::uint32_t>(elapsed) / divider < fetch_dots) return false;
        }
    }
    // Outside the window only even dots are free; inside it the mode's own pattern has already
    // decided.
    if (check_parity && ((hclock / divider) & 1) != 0) return false;
    if (h_state == 3) {
        // Adding a full line before subtracting keeps the unsigned result from wrapping. The first
        // 8 dots after sync_start are refused, judged at the tick reached after the lookahead.
        const std::uint32_t since_sync =
            ((hclock + lookahead) % ticks_per_line + ticks_per_line - sync_start) % ticks_per_line;
        if (since_sync < 8 * divider) return false;
    }
    return true;
}

// Makes at most one 3-tick step per call, so callers must pass no more than 3 ticks for phase to
// stay below 3.
void Vdc::process_cpu_vram_accesses(std::uint32_t ticks) {
    if (!queued_profile() || !busy()) {
        phase = 0;
        return;
    }
    if (phase + ticks <= 2) {
        phase += ticks;
        return;
    }
    if (delay > static_cast<std::int32_t>(vdc_slot_step_ticks)) {
        delay -= static_cast<std::int32_t>(vdc_slot_step_ticks);
    } else {
        delay = 0;
        // Without a free slot the delay stays 0 and the transfer remains pending, so each later
        // step tries again.
        if (cpu_vram_slot_available(vdc_slot_step_ticks)) {
            if (pending_read) {
                complete_vram_read();
            } else {
                complete_vram_write();
            }
        }
    }
    // Leftover ticks carry over: phase 2 plus 2 ticks leaves 1.
    phase = busy() ? phase + ticks - vdc_slot_step_ticks : 0;
}

bool Vdc::ports_in_range() const {
    return selected <= vdc_select_mask && status <= vdc_status::all && sprite_row_count <= sprite_rows_max;
}

bool Vdc::pending_access_in_range() const {
    return detail::in_range(delay, 0, vdc_longest_access_ticks) && phase < vdc_slot_step_ticks &&
           satb_pending <= vdc_satb_dma_dots && vram_dma_pending <= vdc_longest_vram_dma_dots;
}

// Keeping sync_start within the line also protects the unsigned subtraction in
// cpu_vram_slot_available().
bool Vdc::fetch_clocks_in_range() const {
    return sync_start <= last_line_tick &&
           detail::in_range(fetch_start, vdc_fetch_start_min, vdc_fetch_start_max) &&
           detail::in_range(fetch_end, 0, ticks_per_line);
}

}  // namespace kov
