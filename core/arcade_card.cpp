// Arcade Card address arithmetic, data ports and register map.
#include "core/arcade_card.hpp"

#include <cstring>

#include "core/memory_map.hpp"
#include "platform/fault.hpp"

namespace kov {

namespace {

// Only the low 21 bits of a port address reach the card's 2 MiB.
constexpr std::uint32_t address_mask = ArcadeCard::ram_bytes - 1;
// Fills bits 16-23 above a 16-bit offset, which makes the sum wrap like a subtraction: base
// 0x000100 with offset 0xFFFE gives 0x0000FE after masking. Offset 0 becomes 0xFF0000, a step back
// of 0x10000, not zero.
constexpr std::uint32_t negative_extension = 0xFF0000;

void check_port(std::uint32_t port) {
    if (port >= ArcadeCard::port_count) throw Fault("Arcade Card port must be in 0..3");
}

std::uint32_t signed_offset(const ArcadeCardPort& p) {
    return p.offset | ((p.control & ArcadeCard::negative_offset) != 0 ? negative_extension : 0u);
}

std::uint8_t byte_of(std::uint32_t value, std::uint32_t index) { return static_cast<std::uint8_t>(value >> (8 * index)); }

// The old byte is cleared before the new one is merged in. Callers keep the index inside the
// field, 0..2 for base, so a base write cannot set bits above 23.
std::uint32_t with_byte(std::uint32_t value, std::uint32_t index, std::uint8_t byte) {
    const std::uint32_t shift = 8 * index;
    return (value & ~(0xFFu << shift)) | (std::uint32_t{byte} << shift);
}

}  // namespace

// The array is allocated without initial values, so the memset is what gives every byte a defined
// content.
ArcadeCard::ArcadeCard(std::uint8_t fill) : card_ram(new std::uint8_t[ram_bytes]) {
    std::memset(card_ram.get(), fill, ram_bytes);
}

std::uint32_t ArcadeCard::effective_address(std::uint32_t port) const {
    check_port(port);
    const ArcadeCardPort& p = ports[port];
    const std::uint32_t added = (p.control & use_offset) != 0 ? signed_offset(p) : 0;
    return (p.base + added) & address_mask;
}

// Does not check the port; the data accessors have done so through effective_address. The base
// wraps at 24 bits, while the offset wraps at 16 without a carry into the base: 0xFFFF plus 2
// gives 1.
void ArcadeCard::advance(std::uint32_t port) {
    ArcadeCardPort& p = ports[port];
    if ((p.control & auto_increment) == 0) return;
    if ((p.control & increment_base) != 0) {
        p.base = (p.base + p.increment) & ArcadeCardPort::base_mask;
    } else {
        p.offset = static_cast<std::uint16_t>(p.offset + p.increment);
    }
}

// Applies the offset whether or not use_offset is set, and changes the base for good, unlike
// effective_address.
void ArcadeCard::add_offset(std::uint32_t port) {
    ArcadeCardPort& p = ports[port];
    p.base = (p.base + signed_offset(p)) & ArcadeCardPort::base_mask;
}

std::uint8_t ArcadeCard::read_data(std::uint32_t port) {
    // The address is taken before advance, so the access uses the old position and the step serves
    // the next one. This also checks the port before anything changes.
    const std::uint32_t address = effective_address(port);
    ++reads;
    advance(port);
    return card_ram[address];
}

void ArcadeCard::write_data(std::uint32_t port, std::uint8_t value) {
    const std::uint32_t address = effective_address(port);
    ++writes;
    advance(port);
    card_ram[address] = value;
}

std::uint8_t ArcadeCard::read_register(std::uint16_t address) {
    if (!io_page::arcade_card.contains(address)) throw Fault("Arcade Card hardware address must be in $1A00..$1BFF");
    if (address <= 0x1A7F) {
        // Only two bits choose the port, so $1A40-$1A7F repeat $1A00-$1A3F: $1A52 is register 2 of
        // port 1.
        const std::uint32_t port = (address >> 4) & 3;
        const std::uint32_t r = address & 0xF;
        if (r <= 1) return read_data(port);  // counts itself
        ++reads;
        const ArcadeCardPort& p = ports[port];
        switch (r) {
            case 2:
            case 3:
            case 4:
                return byte_of(p.base, r - 2);
            case 5:
            case 6:
                return byte_of(p.offset, r - 5);
            case 7:
            case 8:
                return byte_of(p.increment, r - 7);
            case 9:
                return p.control;
            case 0xA:
                return 0x00;
            default:
                return 0xFF;
        }
    }
    // Addresses with no register behind them still count as reads and give 0xFF.
    ++reads;
    if (address >= 0x1AE0 && address <= 0x1AFF) {
        const std::uint32_t r = address & 0x1F;
        if (r <= 3) return byte_of(shift_register, r);
        switch (r) {
            case 4:
                return shift_amount;
            case 5:
                return rotate_amount;
            case 0x1C:
            case 0x1D:
                return 0x00;
            case 0x1E:
                return 0x10;  // the card's identification
            case 0x1F:
                return 0x51;
            default:
                return 0xFF;
        }
    }
    return 0xFF;
}

void ArcadeCard::write_register(std::uint16_t address, std::uint8_t value) {
    if (!io_page::arcade_card.contains(address)) throw Fault("Arcade Card hardware address must be in $1A00..$1BFF");
    if (address <= 0x1A7F) {
        const std::uint32_t port = (address >> 4) & 3;
        const std::uint32_t r = address & 0xF;
        if (r <= 1) {
            write_data(port, value);  // counts itself
            return;
        }
        ++writes;
        ArcadeCardPort& p = ports[port];
        // Yields 0..3: 0 never adds, 1 adds on the low offset byte, 2 on the high one, 3 on a
        // write to register A.
        const std::uint32_t trigger = (p.control & add_trigger) >> 5;
        switch (r) {
            case 2:
            case 3:
            case 4:
                p.base = with_byte(p.base, r - 2, value);
                break;
            case 5:
            case 6:
                p.offset = static_cast<std::uint16_t>(with_byte(p.offset, r - 5, value));
                // Runs after the new byte is stored, so the sum includes it.
                if ((r == 5 && trigger == 1) || (r == 6 && trigger == 2)) add_offset(port);
                break;
            case 7:
            case 8:
                p.increment = static_cast<std::uint16_t>(with_byte(p.increment, r - 7, value));
                break;
            case 9:
                p.control = value & ArcadeCardPort::control_mask;
                break;
            case 0xA:
                if (trigger == 3) add_offset(port);
                break;
            default:
                break;
        }
        return;
    }
    ++writes;
    if (address < 0x1AE0 || address > 0x1AFF) return;
    const std::uint32_t r = address & 0x1F;
    if (r <= 3) {
        shift_register = with_byte(shift_register, r, value);
    } else if (r == 4) {
        const std::uint32_t n = value & amount_mask;
        shift_amount = static_cast<std::uint8_t>(n);
        // Amounts 0-7 shift left and 8-15 shift right by 16 - n, so 0xF moves right by one and 8
        // by eight.
        shift_register = n < 8 ? shift_register << n : shift_register >> (16 - n);
    } else if (r == 5) {
        const std::uint32_t n = value & amount_mask;
        rotate_amount = static_cast<std::uint8_t>(n);
        // Zero is left out because the opposite shift would then be by 32, which is undefined for
        // a 32-bit value.
        if (n > 0 && n < 8) {
            shift_register = (shift_register << n) | (shift_register >> (32 - n));
        } else if (n >= 8) {
            // Lies in 1..8, so both shifts stay below 32. With n = 0xF, a register of 1 becomes
            // 0x80000000.
            const std::uint32_t right = 16 - n;
            shift_register = (shift_register >> right) | (shift_register << (32 - right));
        }
    }
}

}  // namespace kov
