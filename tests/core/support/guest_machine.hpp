// Test harness: a machine in the raw-payload layout (RAM banks 80-87, work RAM
// F8 with its mirrors, the I/O page FF) running one assembled guest program.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/bus.hpp"
#include "core/cpu.hpp"
#include "core/step.hpp"
#include "tests/support/guest_program.hpp"

namespace kov::test {

struct GuestMachine {
    Bus bus;
    Cpu cpu;

    // Maps the raw-payload banks; MPR7 = 80 so the 8 KiB image loaded at
    // physical $100000 appears at logical $E000. `pc` comes from the image's
    // reset vector at $FFFE.
    GuestMachine();
    explicit GuestMachine(const std::string& program);
    void load_image(const std::vector<std::uint8_t>& image);

    // Steps until the program meets an undefined opcode (its way of saying
    // "done"), another outcome than "executed", or the step limit.
    Exit run(std::uint64_t max_steps = 1'000'000, ExecutionPolicy policy = ExecutionPolicy::interpreter);

    std::uint8_t zp(std::uint8_t offset) const;              // work RAM $2000 + offset
    std::uint8_t ram(std::uint16_t logical_2000_to_3fff) const;
};

}  // namespace kov::test
