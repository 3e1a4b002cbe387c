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
    // The four effect strengths go up to full; brightness and saturation
    // may double.
    static constexpr std::uint32_t max_percent = 100;
    static constexpr std::uint32_t max_gain_percent = 200;

    std::uint32_t scanline = 24;     // percent, 0..max_percent
    std::uint32_t mask = 22;         // percent, 0..max_percent
    std::uint32_t grid = 26;         // percent, 0..max_percent
    std::uint32_t vignette = 8;      // percent, 0..max_percent
    std::uint32_t brightness = 100;  // percent, 0..max_gain_percent
    std::uint32_t saturation = 100;  // percent, 0..max_gain_percent

    bool operator==(const ShaderParameters&) const = default;
};

// True when every percentage is within its range.
bool shader_parameters_valid(const ShaderParameters& parameters);

}  // namespace kov

#include <array>
#include <memory>
#include <vector>

#include "core/video_frame.hpp"

namespace kov {

// The shader's uniform block "Presentation": three vectors of four 32-bit
// floats. settings: (crt lanes, smooth, lcd, 1 mono / 2 crt-mask);
// effects: (scanline, mask, grid, vignette) / 100; color: (brightness,
// saturation) / 100, 0, 0.
struct ShaderUniforms {
    std::array<float, 4> settings{};
    std::array<float, 4> effects{};
    std::array<float, 4> color{};

    bool operator==(const ShaderUniforms&) const = default;
};

ShaderUniforms shader_uniforms(DisplayShader shader, const ShaderParameters& parameters);

// The 48 bytes of the block as the GPU would receive them (little-endian
// IEEE floats at offsets 0, 16 and 32).
std::array<std::uint8_t, 48> shader_uniform_bytes(const ShaderUniforms& uniforms);

// The display shader evaluated on the CPU: shades `source` (the frame
// texture, sampled with a linear filter) onto a destination of
// width x height output pixels, one RGB triple per pixel, exactly as the
// fragment shader would for a rectangle of that size. `out` is resized.
// Runs on the calling thread alone.
void shade_frame(const VideoFrame& source, const ShaderUniforms& uniforms, std::uint32_t width,
                 std::uint32_t height, std::vector<std::uint8_t>& out);

class BandPool;

// The same shading split into bands of output rows over a pool of workers
// started once, keeping the tables that depend only on the output and frame
// sizes from one call to the next. The bytes are the same whatever the
// number of workers.
class FrameShader {
public:
    // `workers` counts the calling thread; 1 shades on it alone. Wide lanes
    // (four pixels at once) are used where the processor has them, unless
    // `wide_lanes` is false; the bytes are the same either way.
    explicit FrameShader(std::uint32_t workers, bool wide_lanes = true);
    ~FrameShader();
    FrameShader(const FrameShader&) = delete;
    FrameShader& operator=(const FrameShader&) = delete;

    void shade(const VideoFrame& source, const ShaderUniforms& uniforms, std::uint32_t width,
               std::uint32_t height, std::vector<std::uint8_t>& out);

    // The workers actually started, the calling thread included.
    std::uint32_t workers() const;
    // Whether four pixels are shaded at once.
    bool wide_lanes() const { return quads_; }

    struct Tables;
    struct Scratch;

private:
    std::unique_ptr<BandPool> pool_;
    std::unique_ptr<Tables> tables_;
    std::vector<Scratch> scratch_;  // one per worker
    bool quads_ = false;
};

namespace detail {

// The fragment formula evaluated pixel by pixel from the per-axis tables,
// reading the four texels of each pixel: the straightforward form the
// banded shading is compared against.
void shade_frame_per_pixel(const VideoFrame& source, const ShaderUniforms& uniforms, std::uint32_t width,
                           std::uint32_t height, std::vector<std::uint8_t>& out);

}  // namespace detail

}  // namespace kov
