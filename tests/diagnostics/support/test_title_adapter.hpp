// A title adapter that exists only in the tests, for a guest of our own: a
// raw-payload machine whose bank 80 at logical $E000 holds LDA #$42 and
// STA $2010, with LDA #$42 also in bank 81. The program never links it.
#pragma once

#include <functional>

#include "core/bus.hpp"
#include "core/cpu.hpp"
#include "diagnostics/title_adapter_context.hpp"
#include "diagnostics/title_adapter_runtime.hpp"
#include "tests/core/support/guest_machine.hpp"

namespace kov::test {

inline constexpr char test_adapter_manifest[] =
    "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
inline constexpr std::uint32_t test_adapter_state_bytes = 16;

// Mapping of the events "load-a" and "store-a" (code in bank 80) and of
// "load-a-81" (the same pc, code in bank 81).
inline constexpr std::array<std::uint8_t, 8> mpr_bank80 = {0xFF, 0xF8, 0x80, 0x81, 0x82, 0x83, 0x84, 0x80};
inline constexpr std::array<std::uint8_t, 8> mpr_bank81 = {0xFF, 0xF8, 0x80, 0x81, 0x82, 0x83, 0x84, 0x81};

// Id "test-adapter", 16 state bytes, settings a (-10..10, default 0) and b
// (0..100, default 5), events in this order: "load-a" ($E000, A9 42),
// "store-a" ($E002, 8D 10 20), "load-a-81" ($E000 in bank 81, A9 42).
TitleAdapterSpec test_title_adapter(std::function<void(TitleAdapterContext&)> handler = [](TitleAdapterContext&) {});

// The guest: GuestMachine with the code in banks 80 and 81 and PC at $E000;
// the clock starts at 1000 ticks so that a test can move it backwards.
struct TitleMachine : GuestMachine {
    TitleMachine();
};

// Steps one instruction through the interpreter between before() and after().
void run_instruction(TitleAdapterRuntime& runtime, Bus& bus, Cpu& cpu);

}  // namespace kov::test
