// A machine's memory layout written by hand, for tests that need one no
// configuration member builds: a profile without its ROM, a kind or profile
// number out of range, a card taken away. The edit lasts as long as the
// object; when it ends the bus rebuilds its plain-bank table, as it does
// after a decoded checkpoint, so an edited machine is as consistent as a
// decoded one. Written as a temporary, one edit is one statement:
//     test::LayoutEdit(bus).mapper_latch() = 16;
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/bus.hpp"

namespace kov::test {

class LayoutEdit {
public:
    explicit LayoutEdit(Bus& bus) : bus_(bus) {}
    LayoutEdit(const LayoutEdit&) = delete;
    LayoutEdit& operator=(const LayoutEdit&) = delete;
    ~LayoutEdit() { bus_.remap_plain_banks(); }

    std::array<BankKind, bank_count>& bank_kind() { return bus_.bank_kind_; }
    bool& wram_mirrors() { return bus_.wram_mirrors_; }
    SystemCardProfile& system_card() { return bus_.system_card_; }
    bool& system_card_powered() { return bus_.system_card_powered_; }
    bool& hucard_configured() { return bus_.hucard_configured_; }
    bool& hucard_powered() { return bus_.hucard_powered_; }
    std::uint32_t& hucard_rom_bytes() { return bus_.hucard_rom_bytes_; }
    std::array<std::uint8_t, 128>& bank_map() { return bus_.bank_map_; }
    HuCardProfile& hucard_profile() { return bus_.hucard_profile_; }
    std::uint8_t& mapper_latch() { return bus_.mapper_latch_; }
    std::vector<std::uint8_t>& sf2_rom() { return bus_.sf2_rom_; }
    std::unique_ptr<ArcadeCard>& arcade_card() { return bus_.arcade_card_; }

    // Every field of this machine beside the same field of `other`, in the
    // checkpoint's order, with this machine's writable: `f(name, mine,
    // other's)`, as the walk of a record calls a visitor on two records.
    template <typename F>
    void walk_beside(const Bus& other, F&& f) {
        Bus::walk_fields(f, bus_, other);
    }

private:
    Bus& bus_;
};

}  // namespace kov::test
