// The bus as one translated straight-line run sees it: the batched view's
// accessors on a local copy of the processor record, which nothing outside
// the run can reach, so the compiler keeps its registers out of memory.
// Anything but a plain access publishes the record, goes through the view
// on the real one, takes the record back and stops the run after the
// instruction.
//
// A run starts only where no interrupt can be taken or refused before its
// last instruction (see BatchBus::no_interrupt_due) and no device time point
// falls inside it, so a plain instruction's begin samples nothing and its
// retire services nothing: both reduce to what the view would leave in the
// record. An access that leaves the plain path may move either, and after
// it the instruction retires through the view.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/batch_bus.hpp"
#include "core/cpu.hpp"
#include "core/memory_map.hpp"

namespace kov {

class RunBus {
public:
    // `code` is the host address of offset 0 of the run's own plain bank: a
    // store there may change the bytes ahead, which the run then checks
    // again from its entry.
    RunBus(BatchBus& view, Cpu& cpu, std::uint64_t& steps, const std::uint8_t* code)
        : view_(view), bus_(view.bus()), banks_(view.plain_banks()), cpu_(cpu), local_(cpu), steps_(steps),
          steps_first_(steps), native_first_(cpu.native_steps), code_(reinterpret_cast<std::uintptr_t>(code)),
          interrupts_(bus_.interrupts.enabled) {}
    RunBus(const RunBus&) = delete;
    RunBus& operator=(const RunBus&) = delete;

    Cpu& local() { return local_; }
    bool stopped() const { return stopped_; }

    // Whether a run of `count` instructions whose bytes are `bytes` may
    // start at `pc`: the bytes are in memory as translated (`at` is the
    // host address of the entry's opcode), no step of it starts at or past
    // the view's horizon (`span` is the most cycles all but the last can
    // take), T is clear, no interrupt is due, and the steps stay within
    // `max_steps`.
    [[gnu::always_inline]] bool may_start(const std::uint8_t* at, const std::uint8_t* bytes, std::size_t length,
                                          std::uint64_t count, std::uint64_t span, std::uint64_t max_steps) const {
        return !stopped_ && (local_.p & flag_t) == 0 && max_steps - steps() >= count &&
               local_.ticks + span * local_.clock_divisor < view_.horizon() && view_.no_interrupt_due(local_) &&
               std::memcmp(at, bytes, length) == 0;
    }

    // Hands the record and the step count back; true when the run executed
    // anything.
    bool leave() {
        publish();
        return steps_ != steps_first_;
    }

    // ---- The accessors and protocol the instruction templates call ----
    [[gnu::always_inline]] void begin_instruction(Cpu& cpu) {
        // What the view's sample gives while no interrupt is due.
        if (interrupts_) cpu.irq_sampled = 0;
    }

    [[gnu::always_inline]] std::uint8_t read(Cpu& cpu, std::uint16_t logical) {
        const std::uint8_t* base = banks_.read(cpu.mpr[logical >> 13]);
        if (base == nullptr) [[unlikely]] return read_slow(logical);
        return base[logical & 0x1FFFu];
    }

    [[gnu::always_inline]] void write(Cpu& cpu, std::uint16_t logical, std::uint8_t value) {
        const std::uint8_t bank = cpu.mpr[logical >> 13];
        std::uint8_t* base = banks_.write(bank);
        if (base == nullptr) [[unlikely]] {
            write_slow(logical, value);
            return;
        }
        std::uint8_t& byte = base[logical & 0x1FFFu];
        if (!bus_.store_byte(byte, bank, value)) return;
        if (reinterpret_cast<std::uintptr_t>(&byte) - code_ < bank_bytes) stopped_ = true;
    }

    [[gnu::always_inline]] std::uint32_t write_timed(Cpu& cpu, std::uint16_t logical, std::uint8_t value,
                                                     std::uint32_t cycles) {
        if (banks_.write(cpu.mpr[logical >> 13]) != nullptr) [[likely]] {
            write(cpu, logical, value);
            return cycles;
        }
        return write_timed_slow(logical, value, cycles);
    }

    std::uint32_t write_vdc(Cpu&, std::uint8_t port, std::uint8_t value) {
        go_out();
        const std::uint32_t left = view_write_vdc(view_, cpu_, port, value);
        come_back();
        return left;
    }

    // The view's retire, which services a sampled interrupt. The sample is
    // known to be 0 unless something off the plain path took it within
    // this instruction, so on the plain path the test folds away.
    [[gnu::always_inline]] void retire(Cpu& cpu, std::uint32_t cycles, bool native) {
        count_retired(cpu, cycles, native);
        if (interrupts_ && cpu.irq_sampled != 0) [[unlikely]] {
            go_out();
            // A fault of the entry leaves the step uncounted, as a single
            // step that throws is.
            --steps_;
            view_service_interrupt(view_, cpu_);
            ++steps_;
            come_back();
        }
    }

    void retire_speed(Cpu&, std::uint32_t divisor, bool native) {
        go_out();
        view_retire_speed(view_, cpu_, divisor, native);
        come_back();
    }

private:
    std::uint64_t steps() const { return steps_first_ + (local_.native_steps - native_first_); }

    void publish() {
        cpu_ = local_;
        steps_ = steps();
    }

    // Off the plain path the record goes out before the view sees it (so a
    // fault finds it as the instruction left it) and comes back after; the
    // run stops after this instruction. The view is reached through
    // functions that are given the real record only, so the local one never
    // leaves the run.
    [[gnu::always_inline]] void go_out() {
        publish();
        stopped_ = true;
    }
    [[gnu::always_inline]] void come_back() { local_ = cpu_; }

    [[gnu::always_inline]] std::uint8_t read_slow(std::uint16_t logical) {
        go_out();
        const std::uint8_t value = view_read(view_, cpu_, logical);
        come_back();
        return value;
    }
    [[gnu::always_inline]] void write_slow(std::uint16_t logical, std::uint8_t value) {
        go_out();
        view_write(view_, cpu_, logical, value);
        come_back();
    }
    [[gnu::always_inline]] std::uint32_t write_timed_slow(std::uint16_t logical, std::uint8_t value,
                                                          std::uint32_t cycles) {
        go_out();
        const std::uint32_t left = view_write_timed(view_, cpu_, logical, value, cycles);
        come_back();
        return left;
    }

    [[gnu::noinline]] static std::uint8_t view_read(BatchBus& view, Cpu& cpu, std::uint16_t logical) {
        return view.read(cpu, logical);
    }
    [[gnu::noinline]] static void view_write(BatchBus& view, Cpu& cpu, std::uint16_t logical, std::uint8_t value) {
        view.write(cpu, logical, value);
    }
    [[gnu::noinline]] static std::uint32_t view_write_timed(BatchBus& view, Cpu& cpu, std::uint16_t logical,
                                                            std::uint8_t value, std::uint32_t cycles) {
        return view.write_timed(cpu, logical, value, cycles);
    }
    [[gnu::noinline]] static std::uint32_t view_write_vdc(BatchBus& view, Cpu& cpu, std::uint8_t port,
                                                          std::uint8_t value) {
        return view.write_vdc(cpu, port, value);
    }
    [[gnu::noinline]] static void view_service_interrupt(BatchBus& view, Cpu& cpu) {
        view.service_interrupt(cpu);
    }
    [[gnu::noinline]] static void view_retire_speed(BatchBus& view, Cpu& cpu, std::uint32_t divisor, bool native) {
        view.retire_speed(cpu, divisor, native);
    }

    BatchBus& view_;
    Bus& bus_;
    const PlainBanks& banks_;
    Cpu& cpu_;
    Cpu local_;
    std::uint64_t& steps_;
    const std::uint64_t steps_first_;
    const std::uint64_t native_first_;
    const std::uintptr_t code_;
    const bool interrupts_;
    bool stopped_ = false;
};

}  // namespace kov
