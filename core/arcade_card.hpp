// Arcade Card: 2 MiB of RAM reached through four address ports, each with a
// base, an offset and an auto-increment, plus a shift and rotate register.
// The bus sends banks 40-43 to the data ports and I/O offsets $1A00-$1BFF to
// the registers; the card's RAM is not part of the machine's memory.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "platform/field_walk.hpp"

namespace kov {

struct ArcadeCardPort {
    static constexpr std::uint32_t base_mask = 0xFFFFFF;  // 24 bits
    static constexpr std::uint8_t control_mask = 0x7F;    // 7 bits

    std::uint32_t base = 0;
    std::uint16_t offset = 0;
    std::uint16_t increment = 0;
    std::uint8_t control = 0;

    template <typename F, typename... R>
    static constexpr void walk(F&& f, R&... r) {
        f("base", r.base...);
        f("offset", r.offset...);
        f("increment", r.increment...);
        f("control", r.control...);
    }
    template <typename F> void visit(F&& f) { walk(f, *this); }
    template <typename F> void visit(F&& f) const { walk(f, *this); }
    bool operator==(const ArcadeCardPort& other) const { return same_state(*this, other); }

    // Whether the registers hold only the bits they have.
    bool in_range() const { return base <= base_mask && control <= control_mask; }
};

struct ArcadeCard {
    static constexpr std::uint32_t ram_bytes = 2 * 1024 * 1024;
    // Data port n answers at physical bank 40 + n, whatever the offset: the
    // card takes those four banks (physical 0x80000-0x87FFF) from the System
    // Card's ROM, so they hold no memory while it is attached.
    static constexpr std::uint32_t port_count = 4;
    static constexpr std::uint8_t first_window = 0x40;
    static constexpr std::uint8_t last_window = first_window + port_count - 1;

    // `control` bits.
    static constexpr std::uint8_t auto_increment = 0x01;
    static constexpr std::uint8_t use_offset = 0x02;
    static constexpr std::uint8_t negative_offset = 0x08;  // extended with 0xFF0000 wherever added
    static constexpr std::uint8_t increment_base = 0x10;
    static constexpr std::uint8_t add_trigger = 0x60;  // when a register write adds the offset to the base
    static constexpr std::uint8_t amount_mask = 0x0F;  // shift and rotate amounts, 4 bits

    std::array<ArcadeCardPort, port_count> ports{};
    std::unique_ptr<std::uint8_t[]> card_ram;  // ram_bytes
    std::uint32_t shift_register = 0;
    std::uint8_t shift_amount = 0;
    std::uint8_t rotate_amount = 0;
    std::uint64_t reads = 0;
    std::uint64_t writes = 0;

    explicit ArcadeCard(std::uint8_t fill);

    template <typename F, typename... R>
    static constexpr void walk(F&& f, R&... r) {
        f("ports", r.ports...);
        f("card_ram", owned_block(r.card_ram, ram_bytes)...);
        f("shift_register", r.shift_register...);
        f("shift_amount", r.shift_amount...);
        f("rotate_amount", r.rotate_amount...);
        f("reads", r.reads...);
        f("writes", r.writes...);
    }
    template <typename F> void visit(F&& f) { walk(f, *this); }
    template <typename F> void visit(F&& f) const { walk(f, *this); }
    bool operator==(const ArcadeCard& other) const { return same_state(*this, other); }

    // Whether the last shift and rotate amounts are ones a write can set.
    bool shifter_in_range() const { return shift_amount <= amount_mask && rotate_amount <= amount_mask; }

    std::uint32_t effective_address(std::uint32_t port) const;
    std::uint8_t read_data(std::uint32_t port);
    void write_data(std::uint32_t port, std::uint8_t value);
    std::uint8_t read_register(std::uint16_t address);
    void write_register(std::uint16_t address, std::uint8_t value);
    void advance(std::uint32_t port);
    void add_offset(std::uint32_t port);
};

}  // namespace kov
