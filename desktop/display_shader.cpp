// The display shader: range checks, the uniform block, and the fragment
// computation run on the CPU. There is no GPU renderer on SDL2, so each
// output pixel of the destination rectangle is shaded here; per-column and
// per-row tables hold everything that depends on one axis only.
#include "desktop/display_shader.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

namespace kov {

bool shader_parameters_valid(const ShaderParameters& p) {
    return p.scanline <= 100 && p.mask <= 100 && p.grid <= 100 && p.vignette <= 100 &&
           p.brightness <= 200 && p.saturation <= 200;
}

ShaderUniforms shader_uniforms(DisplayShader shader, const ShaderParameters& p) {
    ShaderUniforms u;
    const bool crt = shader == DisplayShader::crt || shader == DisplayShader::crt_mask;
    u.settings[0] = crt ? 1.0f : 0.0f;
    u.settings[1] = shader == DisplayShader::smooth ? 1.0f : 0.0f;
    u.settings[2] = shader == DisplayShader::lcd ? 1.0f : 0.0f;
    u.settings[3] = shader == DisplayShader::mono ? 1.0f : shader == DisplayShader::crt_mask ? 2.0f : 0.0f;
    u.effects = {static_cast<float>(p.scanline) / 100.0f, static_cast<float>(p.mask) / 100.0f,
                 static_cast<float>(p.grid) / 100.0f, static_cast<float>(p.vignette) / 100.0f};
    u.color = {static_cast<float>(p.brightness) / 100.0f, static_cast<float>(p.saturation) / 100.0f, 0.0f, 0.0f};
    return u;
}

std::array<std::uint8_t, 48> shader_uniform_bytes(const ShaderUniforms& u) {
    std::array<std::uint8_t, 48> bytes{};
    const std::array<const std::array<float, 4>*, 3> vectors = {&u.settings, &u.effects, &u.color};
    std::size_t at = 0;
    for (const auto* v : vectors) {
        for (float f : *v) {
            const auto bits = std::bit_cast<std::uint32_t>(f);
            for (int b = 0; b < 4; ++b) bytes[at++] = static_cast<std::uint8_t>(bits >> (8 * b));
        }
    }
    return bytes;
}

namespace {

double clamp01(double v) { return v < 0.0 ? 0.0 : v > 1.0 ? 1.0 : v; }

double smoothstep(double e0, double e1, double x) {
    const double t = clamp01((x - e0) / (e1 - e0));
    return t * t * (3.0 - 2.0 * t);
}

double fract(double v) { return v - std::floor(v); }

// A texel byte as the GPU reads an 8-bit normalised channel: value / 255.
struct UnormTable {
    double value[256];
    UnormTable() {
        for (int i = 0; i < 256; ++i) value[i] = i / 255.0;
    }
};
const UnormTable unorm;

// Everything about one output column (or row) that does not depend on the
// other axis.
struct Axis {
    std::uint32_t t0 = 0, t1 = 0;  // the two texels the linear filter reads
    double weight = 0;            // of t1
    double d4 = 0;                // (2 uv - 1)^4, for the vignette
    double edge = 0;              // LCD grid edge strength
    double wave = 0;              // 0.5 cos(2 pi p), rows only
    std::uint32_t phase = 0;      // stripe-mask channel, columns only
};

void build_axis(std::vector<Axis>& table, std::uint32_t out, std::uint32_t texels, bool smooth, double& footprint) {
    table.resize(out);
    // A texel spans texels / out output pixels; dp/dx is that ratio.
    footprint = std::clamp(static_cast<double>(texels) / out, 1.0 / 256.0, 1.0);
    for (std::uint32_t i = 0; i < out; ++i) {
        Axis& a = table[i];
        const double uv = (i + 0.5) / out;
        const double p = uv * texels - 0.5;
        const double f = fract(p);
        const double w = smooth ? smoothstep(0.0, 1.0, f) : clamp01((f - 0.5) / footprint + 0.5);
        // Sampling at (floor(p) + w + 0.5) / size blends texels floor(p) and
        // floor(p) + 1 by w; the texture clamps at its edges.
        const double base = std::floor(p);
        const auto clamp_texel = [&](double t) {
            return static_cast<std::uint32_t>(std::clamp(t, 0.0, static_cast<double>(texels - 1)));
        };
        a.t0 = clamp_texel(base);
        a.t1 = clamp_texel(base + 1.0);
        a.weight = w;
        const double d = uv * 2.0 - 1.0;
        a.d4 = d * d * d * d;
        a.edge = smoothstep(0.28, 0.5, std::fabs(fract(uv * texels) - 0.5));
        a.wave = 0.5 * std::cos(2.0 * 3.14159265358979323846 * p);
        a.phase = static_cast<std::uint32_t>(std::floor(fract((uv * out) / 3.0) * 3.0));
    }
}

}  // namespace

void shade_frame(const VideoFrame& source, const ShaderUniforms& u, std::uint32_t width, std::uint32_t height,
                 std::vector<std::uint8_t>& out) {
    out.resize(std::size_t(width) * height * 3);
    if (width == 0 || height == 0 || source.width == 0 || source.height == 0) return;
    const bool smooth = u.settings[1] > 0.5f;
    const bool crt = u.settings[0] > 0.5f;
    const bool lcd = u.settings[2] > 0.5f;
    const bool mono = u.settings[3] == 1.0f;
    const bool stripes = u.settings[3] == 2.0f;
    thread_local std::vector<Axis> columns, rows;
    double fx = 0, fy = 0;
    build_axis(columns, width, source.width, smooth, fx);
    build_axis(rows, height, source.height, smooth, fy);
    const double scan = (1.0 - smoothstep(0.35, 0.75, fy)) * u.effects[0];
    const double mask_dim = 1.0 - static_cast<double>(u.effects[1]);
    const double grid = (1.0 - smoothstep(0.25, 0.75, std::max(fx, fy))) * u.effects[2];
    const double vignette = u.effects[3];
    const double brightness = u.color[0], saturation = u.color[1];
    const std::uint8_t* texels = source.rgb.data();
    const std::size_t pitch = std::size_t(source.width) * 3;
    std::uint8_t* o = out.data();
    for (std::uint32_t y = 0; y < height; ++y) {
        const Axis& r = rows[y];
        const std::uint8_t* row0 = texels + r.t0 * pitch;
        const std::uint8_t* row1 = texels + r.t1 * pitch;
        const double row_scale = crt ? 1.0 - scan * (0.5 - r.wave) : 1.0;
        for (std::uint32_t x = 0; x < width; ++x) {
            const Axis& c = columns[x];
            double rgb[3];
            for (int ch = 0; ch < 3; ++ch) {
                const double a = unorm.value[row0[c.t0 * 3 + ch]], b = unorm.value[row0[c.t1 * 3 + ch]];
                const double d = unorm.value[row1[c.t0 * 3 + ch]], e = unorm.value[row1[c.t1 * 3 + ch]];
                const double top = a + (b - a) * c.weight;
                const double bottom = d + (e - d) * c.weight;
                rgb[ch] = top + (bottom - top) * r.weight;
            }
            double scale = 1.0;
            if (crt) scale = row_scale * clamp01(1.0 - vignette * (c.d4 + r.d4));
            if (lcd) scale *= 1.0 - grid * std::max(c.edge, r.edge);
            for (double& v : rgb) v *= scale;
            if (mono) {
                const double luma = 0.299 * rgb[0] + 0.587 * rgb[1] + 0.114 * rgb[2];
                rgb[0] = rgb[1] = rgb[2] = luma;
            } else if (stripes) {
                for (std::uint32_t ch = 0; ch < 3; ++ch)
                    if (ch != c.phase) rgb[ch] *= mask_dim;
            }
            const double luma = 0.299 * rgb[0] + 0.587 * rgb[1] + 0.114 * rgb[2];
            for (int ch = 0; ch < 3; ++ch) {
                const double v = clamp01((luma * (1.0 - saturation) + rgb[ch] * saturation) * brightness);
                // Round to nearest, as the GPU stores an 8-bit target (v is 0..1).
                *o++ = static_cast<std::uint8_t>(static_cast<int>(v * 255.0 + 0.5));
            }
        }
    }
}

}  // namespace kov
