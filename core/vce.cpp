// Colour encoder ports and the colour conversion.
#include "core/vce.hpp"

#include <algorithm>

namespace kov {

namespace {

// Gives port access to a palette of 9-bit colours and converts such colours to RGB bytes, scaling
// each 3-bit level to 0..255 with the fraction dropped (3 gives 765 / 7 = 109). The ports share
// one address, which only port 5 advances, so an entry's low byte at port 4 goes before its high
// bit at port 5. The lookup tables are filled once at start-up, the packed one from the plain one.
constexpr std::uint8_t level(std::uint32_t three_bits) { return static_cast<std::uint8_t>(three_bits * 255 / 7); }

Rgb convert(std::uint16_t colour, bool grey) {
    const std::uint8_t r = level((colour >> 3) & 7);
    const std::uint8_t g = level((colour >> 6) & 7);
    const std::uint8_t b = level(colour & 7);
    if (!grey) return {r, g, b};
    // Luma in double precision, the three products added in this order.
    double y = 0.299 * r;
    y += 0.587 * g;
    y += 0.114 * b;
    if (y > 255.0) y = 255.0;
    const auto v = static_cast<std::uint8_t>(y);
    return {v, v, v};
}

std::array<std::array<Rgb, 512>, 2> build_rgb_table() {
    std::array<std::array<Rgb, 512>, 2> table{};
    for (std::uint16_t c = 0; c < 512; ++c) {
        table[0][c] = convert(c, false);
        table[1][c] = convert(c, true);
    }
    return table;
}

}  // namespace

// A function-local static would cost a guard test per dot; this one is
// built before main and only read afterwards.
static const std::array<std::array<Rgb, 512>, 2> rgb_table_storage = build_rgb_table();
const std::array<std::array<Rgb, 512>, 2>& detail::rgb_table = rgb_table_storage;

namespace {
std::array<std::array<std::uint32_t, 512>, 2> build_packed_table() {
    std::array<std::array<std::uint32_t, 512>, 2> table{};
    for (std::size_t grey = 0; grey < 2; ++grey) {
        for (std::size_t c = 0; c < 512; ++c) {
            const Rgb& rgb = rgb_table_storage[grey][c];
            // Red is the low byte and the top byte stays zero: {0, 255, 0} packs to 0x0000FF00.
            table[grey][c] = std::uint32_t{rgb[0]} | std::uint32_t{rgb[1]} << 8 | std::uint32_t{rgb[2]} << 16;
        }
    }
    return table;
}
}  // namespace

// Must stay below rgb_table_storage, since statics in one source file are initialised in order of
// definition.
static const std::array<std::array<std::uint32_t, 512>, 2> rgb_packed_storage = build_packed_table();
const std::array<std::array<std::uint32_t, 512>, 2>& detail::rgb_packed_table = rgb_packed_storage;

// Converts directly without the tables; bits of colour above bit 8 are ignored.
Rgb vce_rgb(std::uint16_t colour, std::uint8_t control) { return convert(colour, (control & 0x80) != 0); }

std::uint8_t Vce::read(std::uint32_t port) {
    ++reads;
    switch (port & 7) {
    case 4:
        return static_cast<std::uint8_t>(palette[address] & 0xFF);
    case 5: {
        // Only bit 0 carries data and the other seven read as 1, so the result is 0xFE or 0xFF.
        const auto value = static_cast<std::uint8_t>(((palette[address] >> 8) & 1) | 0xFE);
        address = (address + 1) & vce_colour_mask;
        return value;
    }
    default:
        return 0xFF;
    }
}

void Vce::write(std::uint32_t port, std::uint8_t value) {
    ++writes;
    switch (port & 7) {
    case 0:
        control = value;
        break;
    case 2:
        address = static_cast<std::uint16_t>((address & 0x100) | value);
        break;
    case 3:
        address = static_cast<std::uint16_t>((address & 0xFF) | ((value & 1) << 8));
        break;
    case 4:
        palette[address] = static_cast<std::uint16_t>((palette[address] & 0x100) | value);
        break;
    case 5:
        palette[address] = static_cast<std::uint16_t>((palette[address] & 0xFF) | ((value & 1) << 8));
        address = (address + 1) & vce_colour_mask;
        break;
    default:
        break;
    }
}

// read and write index the palette with address unchecked, so this must hold before either is
// called.
bool Vce::in_range() const {
    return address <= vce_colour_mask &&
           std::all_of(palette.begin(), palette.end(), [](std::uint16_t c) { return c <= vce_colour_mask; });
}

}  // namespace kov
