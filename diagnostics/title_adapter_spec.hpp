// What a title adapter compiled into a build declares about its title (its
// identity, integer settings, the instruction sites it reacts to and its
// handler), and the plain records the runtime hands the handler about one site.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/opcode_table.hpp"

namespace kov {

class TitleAdapterContext;

// One integer setting with its bounds and default.
struct TitleSettingSpec {
    std::string name;
    std::int64_t minimum = 0;
    std::int64_t maximum = 0;
    std::int64_t default_value = 0;
};

// One instruction site of the title: the instruction at `pc` under exactly
// this mapping and HuCard mapper latch, whose bytes are `source`.
struct TitleEventSpec {
    std::string name;
    std::uint16_t pc = 0;
    std::array<std::uint8_t, 8> mpr{};  // MPR0 first
    std::uint8_t selector = 0;          // mapper latch, 0 to 15
    std::vector<std::uint8_t> source;   // the whole instruction, opcode first
};

struct TitleAdapterSpec {
    std::string id;
    std::string manifest_sha256;
    std::uint32_t state_bytes = 0;
    std::vector<TitleSettingSpec> settings;
    std::vector<TitleEventSpec> events;
    std::function<void(TitleAdapterContext&)> handler;
};

// The instruction of a matched event as the machine held it before it ran.
// Entries from `length` on are zero.
struct TitleSourceSite {
    std::uint16_t pc = 0;
    std::array<std::uint8_t, 8> mpr{};
    std::uint8_t selector = 0;
    std::uint8_t length = 0;
    // Unfolded: MPR value of each byte's logical address times 8192 plus its
    // low 13 bits, never the storage a mirror folds it to.
    std::array<std::uint32_t, longest_instruction> physical{};
    std::array<std::uint8_t, longest_instruction> bytes{};

    bool operator==(const TitleSourceSite&) const = default;
};

struct TitleCpuState {
    std::uint8_t a = 0;
    std::uint8_t x = 0;
    std::uint8_t y = 0;
    std::uint8_t p = 0;
    std::uint8_t sp = 0;
    std::uint16_t pc = 0;
    std::array<std::uint8_t, 8> mpr{};
    std::uint64_t ticks = 0;
    std::uint64_t cycles = 0;

    bool operator==(const TitleCpuState&) const = default;
};

struct TitleAdapterStats {
    std::uint64_t matched_events = 0;
    std::uint64_t transactions = 0;  // matched events that changed RAM, a register or the state
    std::uint64_t ram_bytes_changed = 0;
    std::uint64_t register_writes = 0;
    // The processor's retired total (native plus interpreted steps) just after
    // the last committed event: no event matches again at or below it, so a
    // restored or repeated instruction cannot run its transaction twice.
    std::uint64_t consumed_retirements = 0;

    bool operator==(const TitleAdapterStats&) const = default;
};

}  // namespace kov
