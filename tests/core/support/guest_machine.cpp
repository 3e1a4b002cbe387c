// The raw-payload harness: the program loads at physical 0x100000 (bank
// 0x80, mapped at 0xE000 by MPR7) and starts at the vector in the last two
// bytes of its first 8 KiB.
#include "tests/core/support/guest_machine.hpp"

namespace kov::test {

GuestMachine::GuestMachine() {
    bus.map_payload_memory();
    cpu.mpr = {0xFF, 0xF8, 0x80, 0x81, 0x82, 0x83, 0x84, 0x80};
}

GuestMachine::GuestMachine(const std::string& program) : GuestMachine() { load_image(guest_program(program)); }

void GuestMachine::load_image(const std::vector<std::uint8_t>& image) {
    bus.load(0x100000, image.data(), image.size());
    cpu.pc = static_cast<std::uint16_t>(bus.memory[0x100000 + 0x1FFE] | (bus.memory[0x100000 + 0x1FFF] << 8));
}

Exit GuestMachine::run(std::uint64_t max_steps, ExecutionPolicy policy) {
    Exit result = Exit::executed;
    for (std::uint64_t i = 0; i < max_steps && result == Exit::executed; ++i) {
        result = step(bus, cpu, ~std::uint64_t{0}, policy);
    }
    return result;
}

std::uint8_t GuestMachine::zp(std::uint8_t offset) const { return bus.memory[work_ram_base + offset]; }

std::uint8_t GuestMachine::ram(std::uint16_t logical) const {
    return bus.memory[work_ram_base + (logical & 0x1FFF)];
}

}  // namespace kov::test
