// Test harness: a HuCard machine booted the way the front end boots one:
// the image decoded and installed, the timer and interrupt controller and the
// joypad attached, and the processor powered on from the reset vector.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/bus.hpp"
#include "core/cpu.hpp"
#include "core/step.hpp"

namespace kov::test {

// build/guest/hucard_banks.bin: 320 banks of 8 KiB, bank n starting with the
// little-endian word n and filled with n & 0xFF. Read once per process.
const std::vector<std::uint8_t>& named_banks_rom();
// The first `bytes` bytes of it.
std::vector<std::uint8_t> named_banks_rom(std::size_t bytes);

struct HuCardMachine {
    Bus bus;
    Cpu cpu;

    explicit HuCardMachine(const std::vector<std::uint8_t>& rom, HuCardProfile profile = HuCardProfile::base);
    // Boots build/guest/NAME.bin as an 8 KiB base HuCard.
    explicit HuCardMachine(const std::string& program);

    // Steps until the program meets an undefined opcode (its way of saying
    // "done"), another outcome than "executed", or the step limit.
    Exit run(std::uint64_t max_steps = 1'000'000, ExecutionPolicy policy = ExecutionPolicy::interpreter);

    std::uint8_t ram(std::uint16_t logical_2000_to_3fff) const;  // work RAM
};

// The word at offset 0 of physical bank `bank` as the side-effect-free view
// sees it: for a bank of the named-banks ROM, the ROM bank shown there.
std::uint32_t bank_name(const Bus& bus, std::uint32_t bank);

}  // namespace kov::test
