// The HuCard harness: decode and install the image, attach the timer,
// interrupt controller and joypad, and power on from the reset vector.
#include "tests/core/support/hucard_machine.hpp"

#include "core/hucard.hpp"
#include "tests/core/support/guest_machine.hpp"

namespace kov::test {

// Boots a HuCard image on a bus and processor of its own, steps it until a step ends in anything
// but "executed", and lets a test look at work RAM and at bank contents. The constructor that
// takes a program name hands over to the one that takes an image, so both share one setup path.
// The named-banks image is loaded on first use and then shared by reference, while the sized
// overload copies a prefix of it.
const std::vector<std::uint8_t>& named_banks_rom() {
    static const std::vector<std::uint8_t> rom = guest_program("hucard_banks");
    return rom;
}

std::vector<std::uint8_t> named_banks_rom(std::size_t bytes) {
    const std::vector<std::uint8_t>& rom = named_banks_rom();
    // `bytes` must not exceed the size of the image, since the end iterator is formed without a
    // check.
    return {rom.begin(), rom.begin() + static_cast<std::ptrdiff_t>(bytes)};
}

HuCardMachine::HuCardMachine(const std::vector<std::uint8_t>& rom, HuCardProfile profile) {
    const DecodedHuCard decoded = decode_hucard(rom, HuCardHeader::none, HuCardEncoding::linear, profile);
    bus.configure_hucard(profile, decoded.bytes, 0);
    bus.enable_interrupts();
    bus.enable_joypad(true, false);
    bus.power_on_cpu(cpu, 0, 0);
}

HuCardMachine::HuCardMachine(const std::string& program) : HuCardMachine(guest_program(program)) {}

Exit HuCardMachine::run(std::uint64_t max_steps, ExecutionPolicy policy) {
    Exit result = Exit::executed;
    for (std::uint64_t i = 0; i < max_steps && result == Exit::executed; ++i) {
        result = step(bus, cpu, ~std::uint64_t{0}, policy);
    }
    return result;
}

std::uint8_t HuCardMachine::ram(std::uint16_t logical) const {
    // The mask keeps the low 13 bits, so logical 0x2005 becomes offset 5 in work RAM.
    return bus.memory[work_ram_base + (logical & 0x1FFF)];
}

std::uint32_t bank_name(const Bus& bus, std::uint32_t bank) {
    const std::uint32_t low = bus.peek(bank * bank_bytes);
    const std::uint32_t high = bus.peek(bank * bank_bytes + 1);
    return (low & 0xFF) | ((high & 0xFF) << 8);
}

}  // namespace kov::test
