// ADPCM voice unit behind $1808-$180E: 64 KiB of sample RAM filled through
// the ports or by DMA from the CD drive's data port, and a 4-bit OKI-style
// decoder playing a stretch of it at one of 16 rates. RAM accesses wait for
// fixed slots of a 36-tick memory cycle. The audio output advances the unit
// and mixes its decoder output; the unit in turn drives the CD drive.
#pragma once

#include <array>
#include <cstdint>

#include "cd/master_clock.hpp"
#include "platform/field_walk.hpp"

namespace kov {

struct CdControl;

// The sample period in 1/65536 master tick at rate setting `rate`: the
// decoder's top rate, 32100 Hz, divided by 16 - rate (16048 rather than half
// of 32100: the rounding the hardware timing matches).
constexpr std::uint64_t adpcm_sample_period(std::uint8_t rate) {
    constexpr std::uint64_t top_sample_hz = 32100;
    return ((16 - (rate & 15u)) * master_clock_hz * 65536 + 16048) / top_sample_hz;
}

struct Adpcm {
    static constexpr std::uint32_t ram_bytes = 65536;
    // A RAM access waits for its slot of the 36-tick memory cycle: a read
    // for ticks 27-35 (28 ticks at most), a write for ticks 9-26 (19 at
    // most); a byte the drive offers is fetched one whole cycle later.
    static constexpr std::uint64_t memory_cycle_ticks = 36;
    static constexpr std::uint64_t longest_read_wait_ticks = 28;
    static constexpr std::uint64_t longest_write_wait_ticks = 19;
    static constexpr std::uint64_t dma_fetch_delay_ticks = memory_cycle_ticks;
    // The decoder: a 12-bit output, 4-bit codes, a step index into its 49
    // step sizes; a 17-bit length counter.
    static constexpr std::uint16_t value_mask = 0xFFF;
    static constexpr std::uint8_t code_mask = 0x0F;
    static constexpr std::uint8_t step_index_max = 48;
    static constexpr std::uint32_t length_mask = 0x1FFFF;
    // A sample phase stays below the longest period (rate 0) plus the part
    // of a tick that carries it past.
    static constexpr std::uint64_t sample_phase_max = adpcm_sample_period(0) + 65535;

    bool enabled = false;
    bool playing = false;
    bool play_pending = false;  // starts at the next sample time
    bool nibble = false;        // false: the next sample takes the high nibble
    bool end_irq = false;
    bool half_irq = false;
    std::array<std::uint8_t, ram_bytes> ram{};
    std::uint8_t control = 0;      // $180D
    std::uint8_t dma = 0;          // $180B, bits 0-1 enable DMA
    std::uint8_t sample_rate = 15; // $180E, bits 0-3
    std::uint8_t read_data = 0;    // fetched by the last read slot
    std::uint8_t write_data = 0;   // waiting for the next write slot
    std::uint8_t last_nibble = 0;
    std::uint16_t address = 0;     // latch: low byte $1808, high byte $1809
    std::uint16_t read_address = 0;
    std::uint16_t write_address = 0;
    std::uint32_t length = 0;      // 17-bit counter
    std::uint64_t master_ticks = 0;
    std::uint64_t read_deadline = 0;   // 0: no read slot pending
    std::uint64_t write_deadline = 0;  // 0: no write slot pending
    std::uint64_t dma_deadline = 0;    // 0: no DMA fetch pending
    std::uint64_t sample_phase = 0;    // in 1/65536 master tick
    std::uint64_t samples = 0;
    std::uint64_t reads = 0;
    std::uint64_t writes = 0;
    std::uint64_t dma_bytes = 0;
    std::uint16_t value = 2048;    // 12-bit decoder output, 2048 at rest
    std::uint8_t step_index = 0;   // 0..48

    template <typename F, typename... R>
    static constexpr void walk(F&& f, R&... r) {
        f("enabled", r.enabled...);
        f("playing", r.playing...);
        f("play_pending", r.play_pending...);
        f("nibble", r.nibble...);
        f("end_irq", r.end_irq...);
        f("half_irq", r.half_irq...);
        f("ram", r.ram...);
        f("control", r.control...);
        f("dma", r.dma...);
        f("sample_rate", r.sample_rate...);
        f("read_data", r.read_data...);
        f("write_data", r.write_data...);
        f("last_nibble", r.last_nibble...);
        f("address", r.address...);
        f("read_address", r.read_address...);
        f("write_address", r.write_address...);
        f("length", r.length...);
        f("master_ticks", r.master_ticks...);
        f("read_deadline", r.read_deadline...);
        f("write_deadline", r.write_deadline...);
        f("dma_deadline", r.dma_deadline...);
        f("sample_phase", r.sample_phase...);
        f("samples", r.samples...);
        f("reads", r.reads...);
        f("writes", r.writes...);
        f("dma_bytes", r.dma_bytes...);
        f("value", r.value...);
        f("step_index", r.step_index...);
    }
    template <typename F> void visit(F&& f) { walk(f, *this); }
    template <typename F> void visit(F&& f) const { walk(f, *this); }
    bool operator==(const Adpcm& other) const { return same_state(*this, other); }

    // Port (address & 15) 9-14. The unit must already be advanced to the
    // access tick.
    std::uint8_t read(std::uint32_t port);
    // Port 8-14. `cd` may be null only while DMA stays off.
    void write(std::uint32_t port, std::uint8_t value, CdControl* cd);
    void write(std::uint32_t port, std::uint8_t value, CdControl& cd) { write(port, value, &cd); }
    // Runs slots, DMA fetches and samples up to master tick `tick`, moving
    // the drive in lock-step.
    void advance_to(std::uint64_t tick, CdControl* cd);
    // The earliest master tick of the unit's own events (a RAM slot, a DMA
    // fetch, the next sample while playing): its interrupt flags change at
    // none other. The drive's events are the drive's to tell. Never while
    // detached or idle.
    std::uint64_t next_event_tick() const;
    // Sample period in 1/65536 master tick.
    std::uint64_t sample_period() const;
    // Whether the decoder, its last code, the length and the sample phase
    // hold values the unit can reach.
    bool state_in_range() const {
        return value <= value_mask && step_index <= step_index_max && last_nibble <= code_mask &&
               length <= length_mask && sample_phase <= sample_phase_max;
    }
    // Whether every pending RAM slot and DMA fetch lies after the unit's
    // clock: an advance only looks ahead of it, so one due now or earlier
    // would never be carried out.
    bool events_after_clock() const;
    // Whether none lies further ahead than its longest wait: a later one is
    // no request the guest made, and the advance could not carry a DMA
    // fetch waiting behind it.
    bool events_within_waits() const;
    // Copies the half and end flags into the drive's interrupt status.
    void update_irq(CdControl* cd) const;
    // The control register's standing effects.
    void flags();

private:
    void consume_sample();
};

namespace adpcm_detail {

// Tick at which a RAM read or write requested at `tick` is carried out.
// Fault on overflow.
std::uint64_t read_slot(std::uint64_t tick);
std::uint64_t write_slot(std::uint64_t tick);

}  // namespace adpcm_detail

}  // namespace kov
