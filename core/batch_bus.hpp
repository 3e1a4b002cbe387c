// The bus as a run of many instructions sees it: the same accessors and
// per-instruction protocol as kov::Bus, but devices are caught up only when
// the processor reaches the next tick at which one of them could change
// what it observes, and plain RAM and ROM banks are read and written through
// the bus's host pointers without a sync. Lives for one batch and keeps
// nothing the machine does not: everything here is derived from the bus
// when the batch starts.
//
// Between two catch-ups nothing the processor samples can change, so the
// requests it would sample are worked out once per catch-up or port access,
// and plain accesses sync nothing: within an instruction the processor's
// time moves only where the instruction clocks (which syncs) or at a port
// access (which the bus syncs itself), and no device sees a plain access.
#pragma once

#include <algorithm>
#include <cstdint>

#include "core/bus.hpp"
#include "core/cpu.hpp"

namespace kov {

class BatchBus {
public:
    explicit BatchBus(Bus& bus) : bus_(bus), banks_(bus.plain_banks()) { refresh_requests(); }
    BatchBus(const BatchBus&) = delete;
    BatchBus& operator=(const BatchBus&) = delete;

    Bus& bus() { return bus_; }

    // Brings every device to the processor's time and finds the next tick
    // at which that has to happen again.
    void catch_up(const Cpu& cpu) {
        bus_.sync(cpu);
        after_catch_up(cpu);
    }
    // The same at a time point of the video or the timer: the sound side,
    // whose own time points lie further on, is left for later (its catch-up
    // in one go is the same as in steps), so a machine without a CD unit
    // mixes its sound at the batch's end, before a port access and once
    // per catch-up bound.
    void catch_up_due(const Cpu& cpu) {
        if (cpu.ticks >= next_sound_event_) {
            catch_up(cpu);
            return;
        }
        if (bus_.vdc.raster_enabled) {
            if (cpu.ticks < bus_.vdc.master_ticks) Bus::fault_video_regression();
            bus_.vdc.advance(cpu.ticks - bus_.vdc.master_ticks, bus_.vce);
        }
        if (bus_.interrupts.enabled) bus_.interrupts.advance_to(cpu.ticks);
        // The sound side stands where it was: its time point, and the bound
        // counted from its own last catch-up, still hold.
        next_event_ = std::min(bus_.next_event_tick(cpu.ticks), next_sound_event_);
        refresh_requests();
        horizon_ = 0;
    }
    // Something outside this view (translated code) may have moved a device
    // or its time points: catch up at the next opportunity.
    void forget_time_points() {
        next_event_ = 0;
        next_sound_event_ = 0;
        refresh_requests();
        horizon_ = 0;
    }

    [[gnu::always_inline]] void sync(const Cpu& cpu) {
        if (cpu.ticks >= next_event_) catch_up_due(cpu);
    }

    // ---- Between two steps of a batch ----
    // The first tick at which the batch has to look up from its steps: a
    // time point of a device, the batch's stop tick or budget, or at once
    // after anything that may have completed a frame.
    std::uint64_t horizon() const { return horizon_; }
    void set_limits(std::uint64_t stop_tick, std::uint64_t budget) {
        stop_tick_ = stop_tick;
        budget_ = budget;
        horizon_ = 0;
    }
    // Catches up when due and works out the horizon again.
    void at_boundary(const Cpu& cpu) {
        sync(cpu);
        horizon_ = std::min({stop_tick_, budget_, next_event_});
    }

    // ---- For translated runs ----
    // The bus's plain banks as the batch started.
    const PlainBanks& plain_banks() const { return banks_; }
    // The host address of a plain bank's offset 0 (null where accesses are
    // decoded): the bytes that kov::Bus::peek finds in that bank.
    const std::uint8_t* plain_bank(std::uint8_t bank) const { return banks_.read(bank); }
    // Whether no interrupt can be taken, nor refused, at the next begins
    // until the next catch-up or port access, as long as I is not cleared.
    bool no_interrupt_due(const Cpu& cpu) const {
        if ((cpu.p & flag_i) != 0) return true;
        return bus_.interrupts.enabled ? unmasked_requests_ == 0 : !request_without_controller_;
    }

    // ---- Guest accesses ----
    [[gnu::always_inline]] std::uint8_t read(Cpu& cpu, std::uint16_t logical) {
        const std::uint8_t* base = banks_.read(cpu.mpr[logical >> 13]);
        if (base == nullptr) [[unlikely]] return read_decoded(cpu, logical);
        return base[logical & 0x1FFFu];
    }
    [[gnu::always_inline]] std::uint8_t fetch_code(Cpu& cpu, std::uint16_t logical) { return read(cpu, logical); }

    [[gnu::always_inline]] void write(Cpu& cpu, std::uint16_t logical, std::uint8_t value) {
        const std::uint8_t bank = cpu.mpr[logical >> 13];
        std::uint8_t* base = banks_.write(bank);
        if (base == nullptr) [[unlikely]] {
            write_decoded(cpu, logical, value);
            return;
        }
        bus_.store_byte(base[logical & 0x1FFFu], bank, value);
    }

    [[gnu::always_inline]] std::uint32_t write_timed(Cpu& cpu, std::uint16_t logical, std::uint8_t value,
                                                     std::uint32_t cycles) {
        if (banks_.write(cpu.mpr[logical >> 13]) != nullptr) [[likely]] {
            write(cpu, logical, value);
            return cycles;
        }
        if (bus_.store_lands_at_end(cpu, logical)) {
            clock_cpu(cpu, cycles);
            cycles = 0;
        }
        write_decoded(cpu, logical, value);
        return cycles;
    }

    // Block-transfer bytes between plain banks are plain accesses; anything
    // else takes the bus's own accessors, with their port rules and waits.
    std::uint8_t read_block(Cpu& cpu, std::uint16_t logical) {
        if (banks_.read(cpu.mpr[logical >> 13]) != nullptr) return read(cpu, logical);
        const std::uint8_t value = bus_.read_block(cpu, logical);
        after_port_access(cpu);
        return value;
    }
    std::uint32_t write_block_timed(Cpu& cpu, std::uint16_t logical, std::uint8_t value, std::uint32_t cycles) {
        if (banks_.write(cpu.mpr[logical >> 13]) != nullptr) {
            write(cpu, logical, value);
            return cycles;
        }
        const std::uint32_t left = bus_.write_block_timed(cpu, logical, value, cycles);
        after_port_access(cpu);
        return left;
    }
    std::uint32_t write_vdc(Cpu& cpu, std::uint8_t port, std::uint8_t value) {
        const std::uint32_t left = bus_.write_vdc(cpu, port, value);
        after_port_access(cpu);
        return left;
    }

    // ---- The per-instruction protocol, as kov::Bus runs it ----
    [[gnu::always_inline]] void begin_instruction(Cpu& cpu) {
        sync(cpu);
        sample_at_begin(cpu);
    }
    // The same, where the batch has just checked the horizon, which no
    // device time point lies beyond.
    [[gnu::always_inline]] void begin_within_horizon(Cpu& cpu) { sample_at_begin(cpu); }

    // Ends an instruction without the sync: the batch syncs at the next
    // boundary (the next instruction's begin would anyway, at the same
    // tick), and an interrupt entry goes through the bus, which syncs on
    // every access. No request can have moved since the last sample.
    [[gnu::always_inline]] void retire(Cpu& cpu, std::uint32_t cycles, bool native) {
        count_retired(cpu, cycles, native);
        if (cpu.irq_sampled != 0 && bus_.interrupts.enabled) [[unlikely]] service_interrupt(cpu);
    }

    void retire_speed(Cpu& cpu, std::uint32_t divisor, bool native) {
        count_retired_speed_change(cpu, divisor, native);
        service_interrupt(cpu);
    }

    // An interrupt entry pushes, reads its vector and clocks through the bus
    // itself, which syncs fully on the way: rare enough not to matter.
    void service_interrupt(Cpu& cpu) {
        bus_.service_interrupt(cpu);
        refresh_requests();
        horizon_ = 0;
    }

    void clock_cpu(Cpu& cpu, std::uint32_t cycles) {
        if (!count_clocked(cpu, cycles)) {
            catch_up(cpu);  // the devices as the fault finds them
            Bus::fault_clock_overflow();
        }
        sync(cpu);
        sample(cpu);
    }

private:
    // Every device stands at the processor's time.
    void after_catch_up(const Cpu& cpu) {
        // The bound of one catch-up's work holds for the sound side too.
        next_event_ = bus_.next_event_tick(cpu.ticks);
        next_sound_event_ = std::min(bus_.next_sound_event_tick(), bus_.catch_up_bound(cpu.ticks));
        refresh_requests();
        horizon_ = 0;
    }

    // kov::Bus::sample_interrupt with the requests worked out beforehand.
    [[gnu::always_inline]] void sample(Cpu& cpu) const {
        if (!bus_.interrupts.enabled) return;
        cpu.irq_sampled = (cpu.p & flag_i) != 0 ? 0 : unmasked_requests_;
    }
    [[gnu::always_inline]] void sample_at_begin(Cpu& cpu) {
        if (bus_.interrupts.enabled) {
            cpu.irq_sampled = (cpu.p & flag_i) != 0 ? 0 : unmasked_requests_;
        } else if ((cpu.p & flag_i) == 0 && request_without_controller_) [[unlikely]] {
            // The refusal finds the devices where the bus's own sync would.
            catch_up(cpu);
            bus_.sample_without_controller(cpu);
        }
    }
    void refresh_requests() {
        unmasked_requests_ = static_cast<std::uint8_t>(bus_.irq_requests() & ~bus_.interrupts.mask & irq_bits);
        request_without_controller_ = bus_.requests_without_controller() != 0;
    }

    std::uint8_t read_decoded(Cpu& cpu, std::uint16_t logical);
    void write_decoded(Cpu& cpu, std::uint16_t logical, std::uint8_t value);
    void after_port_access(const Cpu& cpu);

    Bus& bus_;
    std::uint64_t next_event_ = 0;        // ticks; 0 until the first catch-up
    std::uint64_t next_sound_event_ = 0;  // ticks
    std::uint64_t horizon_ = 0;
    std::uint64_t stop_tick_ = 0;
    std::uint64_t budget_ = 0;
    std::uint8_t unmasked_requests_ = 0;
    bool request_without_controller_ = false;
    // The bus's plain banks, copied when the batch starts: read at a fixed
    // offset from the view, every access spares the load of a pointer to
    // the bus's own. Nothing a batch runs changes them (the SF2 mapper latch
    // copies ROM into a bank, it does not move one).
    const PlainBanks banks_;
};

}  // namespace kov
