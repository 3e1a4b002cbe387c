// The display shader's choice and its percentages. The shading itself is
// the host's business; these records are what the front end fills in.
#pragma once

#include <cstdint>

namespace kov {

// The --display-shader words, in this order.
enum class DisplayShader : std::uint32_t {
    off = 0,
    sharp = 1,
    crt = 2,
    smooth = 3,
    lcd = 4,
    mono = 5,
    crt_mask = 6,
};

struct ShaderParameters {
    std::uint32_t scanline = 24;     // percent, 0..100
    std::uint32_t mask = 22;         // percent, 0..100
    std::uint32_t grid = 26;         // percent, 0..100
    std::uint32_t vignette = 8;      // percent, 0..100
    std::uint32_t brightness = 100;  // percent, 0..200
    std::uint32_t saturation = 100;  // percent, 0..200

    bool operator==(const ShaderParameters&) const = default;
};

// True when every percentage is within its range.
bool shader_parameters_valid(const ShaderParameters& parameters);

}  // namespace kov
