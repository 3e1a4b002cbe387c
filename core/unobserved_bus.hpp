// The bus as one step sees it once the step has found no observer attached
// on its thread. Only the thread itself attaches an observer, between steps,
// so nothing can attach while the step runs: its plain accesses leave out
// the hooks' test, which every access would otherwise make. Everything else
// is the bus's own.
#pragma once

#include <cstdint>

#include "core/bus.hpp"
#include "core/cpu.hpp"

namespace kov {

class UnobservedBus {
public:
    explicit UnobservedBus(Bus& bus) : bus_(bus) {}
    UnobservedBus(const UnobservedBus&) = delete;
    UnobservedBus& operator=(const UnobservedBus&) = delete;

    [[gnu::always_inline]] std::uint8_t read(Cpu& cpu, std::uint16_t logical) {
        return bus_.guest_read<false>(cpu, logical);
    }
    [[gnu::always_inline]] std::uint8_t fetch_code(Cpu& cpu, std::uint16_t logical) { return read(cpu, logical); }
    [[gnu::always_inline]] void write(Cpu& cpu, std::uint16_t logical, std::uint8_t value) {
        bus_.guest_write<false>(cpu, logical, value);
    }
    // A store to a plain bank never lands at the end of the instruction (no
    // sound generator port is plain): it is written at once.
    [[gnu::always_inline]] std::uint32_t write_timed(Cpu& cpu, std::uint16_t logical, std::uint8_t value,
                                                     std::uint32_t cycles) {
        if (bus_.plain_banks_.write(cpu.mpr[logical >> 13]) != nullptr) [[likely]] {
            write(cpu, logical, value);
            return cycles;
        }
        return bus_.write_timed(cpu, logical, value, cycles);
    }
    std::uint8_t read_block(Cpu& cpu, std::uint16_t logical) { return bus_.read_block(cpu, logical); }
    std::uint32_t write_block_timed(Cpu& cpu, std::uint16_t logical, std::uint8_t value, std::uint32_t cycles) {
        return bus_.write_block_timed(cpu, logical, value, cycles);
    }
    std::uint32_t write_vdc(Cpu& cpu, std::uint8_t port, std::uint8_t value) {
        return bus_.write_vdc(cpu, port, value);
    }

    [[gnu::always_inline]] void begin_instruction(Cpu& cpu) { bus_.begin_instruction(cpu); }
    [[gnu::always_inline]] void retire(Cpu& cpu, std::uint32_t cycles, bool native) {
        bus_.retire(cpu, cycles, native);
    }
    void retire_speed(Cpu& cpu, std::uint32_t divisor, bool native) { bus_.retire_speed(cpu, divisor, native); }
    void clock_cpu(Cpu& cpu, std::uint32_t cycles) { bus_.clock_cpu(cpu, cycles); }

private:
    Bus& bus_;
};

}  // namespace kov
