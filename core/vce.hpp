// Colour encoder (HuC6260) at $0400-$07FF of the I/O page: 512 palette
// entries of 9-bit colour and the control byte (dot clock, frame length, grey
// output), and the conversion of a palette colour to 8-bit RGB.
#pragma once

#include <array>
#include <cstdint>

#include "platform/field_walk.hpp"

namespace kov {

// 512 palette entries of 9-bit colour: an index and a colour both fit 9 bits.
inline constexpr std::uint16_t vce_colour_mask = 0x1FF;
inline constexpr std::size_t vce_palette_entries = vce_colour_mask + 1;

struct Vce {
    bool enabled = false;
    std::uint8_t control = 0;   // bits 0-1 dot clock, bit 2 263-line frames, bit 7 grey
    std::uint16_t address = 0;  // palette index
    std::array<std::uint16_t, vce_palette_entries> palette{};  // bits 0-2 blue, 3-5 red, 6-8 green
    std::uint64_t reads = 0;
    std::uint64_t writes = 0;

    template <typename F, typename... R>
    static constexpr void walk(F&& f, R&... r) {
        f("enabled", r.enabled...);
        f("control", r.control...);
        f("address", r.address...);
        f("palette", r.palette...);
        f("reads", r.reads...);
        f("writes", r.writes...);
    }
    template <typename F> void visit(F&& f) { walk(f, *this); }
    template <typename F> void visit(F&& f) const { walk(f, *this); }
    bool operator==(const Vce& other) const { return same_state(*this, other); }

    // Whether the address and every colour fit their 9 bits.
    bool in_range() const;

    std::uint8_t read(std::uint32_t port);
    void write(std::uint32_t port, std::uint8_t value);
};

using Rgb = std::array<std::uint8_t, 3>;

// R, G, B of a 9-bit colour; grey (luma) when control bit 7 is set.
Rgb vce_rgb(std::uint16_t colour, std::uint8_t control);

namespace detail {
// The same conversion as a table built once with the same arithmetic, for
// the per-dot path: [grey][colour].
extern const std::array<std::array<Rgb, 512>, 2>& rgb_table;
// `colour` must be below 512.
inline const Rgb& vce_rgb_table(std::uint16_t colour, bool grey) { return rgb_table[grey ? 1 : 0][colour]; }
// The same table with each colour packed as R | G << 8 | B << 16, so a pixel
// is one 32-bit load: [grey][colour].
extern const std::array<std::array<std::uint32_t, 512>, 2>& rgb_packed_table;
}  // namespace detail

}  // namespace kov
